#!/usr/bin/python3
"""Scripted Oracle-protocol server for the tests: listener handshake, password logon and,
with --db, the statements run on an SQLite file.

Binds 127.0.0.1 only. Prints "PORT <n>" on stdout once it accepts connections and exits
as soon as its stdin closes, so a test that dies never leaves it running.

What it speaks: CONNECT / ACCEPT (or REFUSE with ERR=12505 / 12514 for an unknown SID or
service), the network services exchange (answered with "no encryption, no integrity"),
protocol and data type negotiation, and the two logon calls with the 12c or 11g verifier.
A wrong password gets ORA-01017. Execute, re-execute and fetch calls run their statements
on the SQLite database --db FILE (an empty one in memory without it; see oracle_sql.py)
and answer with column descriptions, rows (repeated values left out behind bit vectors)
and ORA-style errors; commit and rollback end its transaction. --capture FILE appends
each call message received, in hex, so tests can lay one client's messages beside
another's. --field-version plays a 19c (13, the default), 21c (16) or 12.1 (7) server.
--verifier 10g, --tns-version and --require-encryption play servers this tool refuses.
--drop-on N closes the connection when a call of function code N arrives; --error-on N
answers it with ORA-02091; --forget-cursors-on N forgets every parsed cursor then, so running
one again gets ORA-01001. --tls-cert and --tls-key make it a TLS listener (TCPS), and
--tls-renegotiate makes it ask for a second TLS session before it accepts, as a listener
handing the connection on to a server process does.

The account is test data given on the command line; nothing here is a real secret.
"""

import argparse
import hashlib
import os
import select
import socket
import ssl
import struct
import sys
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_sql import (TYPE_NUMBER, TYPE_VARCHAR, Engine, OraFailure, is_query,  # noqa: E402
                        oracle_number, placeholders)

TNS_CONNECT, TNS_ACCEPT, TNS_REFUSE, TNS_RESEND, TNS_DATA, TNS_MARKER = 1, 2, 4, 11, 6, 12
FLAG_TLS_RENEGOTIATE = 0x08
MSG_PROTOCOL, MSG_DATA_TYPES, MSG_FUNCTION, MSG_ERROR = 1, 2, 3, 4
MSG_ROW_HEADER, MSG_ROW_DATA, MSG_PARAMETER, MSG_STATUS = 6, 7, 8, 9
MSG_DESCRIBE_INFO, MSG_PIGGYBACK, MSG_BIT_VECTOR = 16, 17, 21
FUNC_AUTH_PHASE_ONE, FUNC_AUTH_PHASE_TWO = 118, 115
FUNC_EXECUTE, FUNC_FETCH, FUNC_COMMIT, FUNC_ROLLBACK, FUNC_CLOSE_CURSORS = 94, 5, 14, 15, 105
FUNC_REEXECUTE, FUNC_REEXECUTE_AND_FETCH = 4, 78
STATEMENT_CALLS = (FUNC_EXECUTE, FUNC_REEXECUTE, FUNC_REEXECUTE_AND_FETCH, FUNC_FETCH,
                   FUNC_COMMIT, FUNC_ROLLBACK)
VERIFIERS = {"12c": 0x4815, "11g1": 0xB152, "11g2": 0x1B25, "10g": 0x0939}
AL32UTF8, AL16UTF16 = 873, 2000
FIELD_VERSION_12_2, FIELD_VERSION_12_2_EXT1, FIELD_VERSION_20_1 = 8, 9, 14
MAX_STRING_SIZE = 4000  # no 32K strings offered
SDU = 8192  # the packet size every client is given
DEBUG = bool(os.environ.get("ORACLE_SERVER_DEBUG"))
# The field version this thread's session agreed with its client: it fixes reply layouts.
NEGOTIATED = threading.local()


def log(*args):
    if DEBUG:
        print(*args, file=sys.stderr, flush=True)


# ---- cryptography: the server's side of the logon exchange -----------------------------


def aes_cbc(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(bytes(16)))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def pad(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


class Verifier:
    def __init__(self, kind, password):
        self.kind = kind
        self.is_12c = kind == "12c"
        self.type = VERIFIERS[kind]
        self.salt = os.urandom(16 if self.is_12c else 10)
        self.csk_salt = os.urandom(32)
        self.vgen, self.sder = 4096, 3
        self.key = self.password_key(password)
        self.server_half = os.urandom(32)

    def password_key(self, password):
        if self.is_12c:
            speedy = hashlib.pbkdf2_hmac(
                "sha512", password, self.salt + b"AUTH_PBKDF2_SPEEDY_KEY", self.vgen, 64)
            return hashlib.sha512(speedy + self.salt).digest()[:32]
        return hashlib.sha1(password + self.salt).digest() + bytes(4)

    def challenge(self):
        return {
            "AUTH_SESSKEY": aes_cbc(self.key, self.server_half, True).hex().upper(),
            "AUTH_VFR_DATA": self.salt.hex().upper(),
            "AUTH_PBKDF2_CSK_SALT": self.csk_salt.hex().upper(),
            "AUTH_PBKDF2_VGEN_COUNT": str(self.vgen),
            "AUTH_PBKDF2_SDER_COUNT": str(self.sder),
        }

    def check(self, client_key_hex, password_hex):
        """Returns the combined key when the client proved the password, else None."""
        try:
            client_half = aes_cbc(self.key, bytes.fromhex(client_key_hex), False)
            keylen = 32 if self.is_12c else 24
            mixed = (client_half[:keylen] + self.server_half[:keylen]).hex().upper().encode()
            combo = hashlib.pbkdf2_hmac("sha512", mixed, self.csk_salt, self.sder, keylen)
            plain = aes_cbc(combo, bytes.fromhex(password_hex), False)
        except ValueError:
            return None
        n = plain[-1] if plain else 0
        if not 1 <= n <= 16 or plain[-n:] != bytes([n]) * n:
            return None
        if self.password_key(plain[16:-n]) != self.key:
            return None
        return combo


# ---- encoding of the call layer --------------------------------------------------------


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def ub1(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def raw(self, n):
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def ub(self):
        """A variable-length unsigned number: a length byte, then that many bytes."""
        n = self.ub1() & 0x7F
        return int.from_bytes(self.raw(n), "big") if n else 0

    def bytes_with_length(self):
        n = self.ub1()
        if n == 0 or n == 0xFF:
            return b""
        if n != 0xFE:
            return self.raw(n)
        out = b""
        while True:
            chunk = self.ub()
            if chunk == 0:
                return out
            out += self.raw(chunk)

    def text_of_length(self, n):
        """Text whose length came earlier in the call: older clients send the bytes bare,
        newer ones with a length (or chunks) in front. Bare text is followed straight by
        the next field's "01 01"; the last byte of text never is 01."""
        bare = self.data[self.pos + n:self.pos + n + 2] == b"\x01\x01"
        return self.raw(n) if bare else self.bytes_with_length()

    def key_values(self, count):
        pairs = {}
        for _ in range(count):
            key = self.bytes_with_length() if self.ub() else b""
            value = self.bytes_with_length() if self.ub() else b""
            self.ub()  # flags
            pairs[key.decode()] = value.decode(errors="replace")
        return pairs


def ub(value):
    if value == 0:
        return b"\x00"
    raw = value.to_bytes((value.bit_length() + 7) // 8, "big")
    return bytes([len(raw)]) + raw


def bytes_with_length(data):
    if len(data) <= 252:
        return bytes([len(data)]) + data
    out = b"\xfe"
    for i in range(0, len(data), 32767):
        chunk = data[i:i + 32767]
        out += ub(len(chunk)) + chunk
    return out + b"\x00"


def key_value(key, value, flags=0):
    key, value = key.encode(), value.encode()
    out = ub(len(key)) + (bytes_with_length(key) if key else b"")
    out += ub(len(value)) + (bytes_with_length(value) if value else b"")
    return out + ub(flags)


def parameters(pairs, flags=None):
    flags = flags or {}
    out = bytes([MSG_PARAMETER]) + ub(len(pairs))
    for key, value in pairs.items():
        out += key_value(key, value, flags.get(key, 0))
    return out


def status():
    return bytes([MSG_STATUS]) + ub(0) + ub(0)


def error(code, message, cursor=0, rows=0):
    """The end-of-call block of a call, as clients of field version 12.2+ read it: a failed
    one carries the error text; a fetch that ran out carries 1403 and no text."""
    text = message.encode()
    out = bytes([MSG_ERROR])
    out += ub(0)  # call status
    out += ub(0)  # end-to-end sequence number
    out += ub(0)  # current row number
    out += ub(0)  # error number (old field)
    out += ub(0) + ub(0)  # array element error, array element error
    out += ub(cursor)  # cursor id
    out += ub(0)  # error position
    out += ub1(0) + ub1(0)  # sql type, fatal
    out += ub(0)  # flags
    out += ub(0)  # user cursor options
    out += ub1(0)  # UPI parameter
    out += ub1(0)  # warning flags
    out += ub(0) + ub(0) + ub1(0) + ub(0) + ub(0)  # rowid: block, partition, ..., slot
    out += ub(0)  # OS error
    out += ub1(0)  # statement number
    out += ub1(0)  # call number
    out += ub(0)  # padding
    out += ub(0)  # success iterations
    out += ub(0)  # oerrdd (logical rowid) length
    out += ub(0)  # batch error codes
    out += ub(0)  # batch error offsets
    out += ub(0)  # batch error messages
    out += ub(code)  # extended error number
    out += ub(rows)  # row count (extended)
    if field_version() >= FIELD_VERSION_20_1:
        out += ub(0) + ub(0)  # sql type, server checksum
    if code != 0:
        out += bytes_with_length(text)
    return out


def field_version():
    return getattr(NEGOTIATED, "field_version", 0)


def ub1(value):
    return bytes([value])


# ---- statements, run on SQLite -----------------------------------------------------------


def cell(kind, value):
    if value is None:
        return b"\x00"
    if kind == TYPE_NUMBER:
        return bytes_with_length(oracle_number(value))
    return bytes_with_length(str(value).encode())


def text_widths(state):
    """Each column's width in bytes, as a server describes a column by its declared width:
    here the longest value it holds (SQLite declares none), at least 1, at most 4000."""
    if "widths" not in state:
        # Column by column in C: a list of 100,000 rows is described in a blink.
        columns = zip(*state["rows"]) if state["rows"] else [()] * len(state["columns"])
        widths = [max(map(len, map(str.encode, map(str, filter(None, values)))), default=1)
                  for values in columns]
        state["widths"] = [min(max(w, 1), MAX_STRING_SIZE) for w in widths]
    return state["widths"]


def describe(state):
    """The describe block of a query: each column's type, size and name."""
    out = bytes([MSG_DESCRIBE_INFO]) + b"\x00"
    out += ub(4000) + ub(len(state["columns"]))
    if state["columns"]:
        out += ub1(0)
    widths = text_widths(state)
    for i, name in enumerate(state["columns"]):
        kind = state["types"][i]
        size = 22 if kind == TYPE_NUMBER else widths[i]
        out += ub1(kind) + ub1(0) + ub1(0) + ub1(0)  # type, flags, precision, scale
        out += ub(size) + ub(0) + ub(0)  # buffer size, array elements, continuation flags
        out += ub(0) + ub(0)  # no object type id, version
        out += ub(AL32UTF8 if kind == TYPE_VARCHAR else 0) + ub1(1 if kind == TYPE_VARCHAR else 0)
        out += ub(size if kind == TYPE_VARCHAR else 0)  # characters
        if field_version() >= FIELD_VERSION_12_2:
            out += ub(0)  # column id
        out += ub1(1) + ub1(0)  # nulls allowed, old name length
        encoded = name.encode()
        out += ub(len(encoded)) + bytes_with_length(encoded)
        out += ub(0) + ub(0)  # schema, type name
        out += ub(i + 1) + ub(0)  # position, flags
    out += ub(0)  # current date
    out += ub(0) + ub(0) + ub(0) + ub(0)
    out += ub(0)
    return out


def rows_reply(state, count, cursor_id):
    """Up to count rows from where the cursor stands; a column equal to the previous row's
    is left out and marked in a bit vector, as the server does to save bytes."""
    rows = state["rows"][state["at"]:state["at"] + count]
    parts = []  # joined once: a reply may hold tens of thousands of rows
    previous = state.get("previous")
    types = state["types"]
    if rows:
        parts.append(bytes([MSG_ROW_HEADER]) + ub1(0) + ub(1) + ub(0) + ub(1) + ub(0) + ub(0)
                     + ub(0))
    row_data = bytes([MSG_ROW_DATA])
    for row in rows:
        if previous is not None and len(row) > 1:
            sent = [v != p for v, p in zip(row, previous)]
            if not all(sent):
                bits = bytearray((len(row) + 7) // 8)
                for i, s in enumerate(sent):
                    if s:
                        bits[i // 8] |= 1 << (i % 8)
                parts.append(bytes([MSG_BIT_VECTOR]) + ub(sum(sent)) + bytes(bits))
        else:
            sent = [True] * len(row)
        parts.append(row_data)
        parts.extend(cell(types[i], v) for i, v in enumerate(row) if sent[i])
        previous = row
    state["previous"] = previous
    state["at"] += len(rows)
    if state["at"] >= len(state["rows"]):
        parts.append(error(1403, "ORA-01403: no data found\n", cursor_id, state["at"]))
    else:
        parts.append(error(0, "", cursor_id, state["at"]))
    return b"".join(parts)


def parse_execute(message):
    """The execute call: options, cursor, the statement text, and the bind values."""
    r = Reader(message)
    r.raw(3)
    r.ub()  # options
    cursor_id = r.ub()
    r.ub1()
    sql_length = r.ub()
    r.ub1()
    r.ub()  # length of the array of eight-byte options
    r.ub1()
    r.ub1()
    r.ub()  # prefetch buffer size
    prefetch = r.ub()
    r.ub()  # longest LONG
    r.ub1()
    bind_count = r.ub()
    for _ in range(5):
        r.ub1()
    r.ub1()
    define_count = r.ub()
    r.ub()  # registration
    r.ub1()
    r.ub1()
    # The optional arrays: eight, five more from 12.2, two more from its first extension.
    version = field_version()
    optional = 8 + 5 * (version >= FIELD_VERSION_12_2) + 2 * (version >= FIELD_VERSION_12_2_EXT1)
    for _ in range(optional):
        r.ub()
    sql = r.text_of_length(sql_length).decode()
    options = [r.ub() for _ in range(13)]
    # The execution count: a changing statement runs once per row of binds that follows
    # (an array execution); a query's count is 0 and it has one row of binds.
    executions = max(options[1], 1)
    rows = []
    if bind_count and not define_count:
        sizes = []
        for _ in range(bind_count):
            r.raw(4)  # type, flags, precision, scale
            sizes.append(r.ub())  # buffer size
            for _ in range(5):
                r.ub()  # elements, continuation, object id, version, charset
            r.ub1()  # charset form
            r.ub()  # characters
            if field_version() >= FIELD_VERSION_12_2:
                r.ub()  # column id
        # A value declared longer than the longest string is a long value: in each row it
        # comes after all the others.
        order = [i for i, n in enumerate(sizes) if n <= MAX_STRING_SIZE]
        order += [i for i, n in enumerate(sizes) if n > MAX_STRING_SIZE]
        for _ in range(executions):
            if r.pos >= len(r.data) or r.ub1() != MSG_ROW_DATA:
                break
            values = [None] * bind_count
            for i in order:
                value = r.bytes_with_length()
                values[i] = value.decode() if value else None
            rows.append(values)
    elif executions > 1:
        rows = [[] for _ in range(executions)]
    return cursor_id, sql, rows, prefetch


# ---- the network layer -----------------------------------------------------------------


class Session:
    def __init__(self, sock, args, tls=None):
        self.sock, self.args, self.tls = sock, args, tls
        self.large = False
        self.verifier = None

    def read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_packet(self):
        header = self.read_exactly(8)
        length = struct.unpack(">I" if self.large else ">H", header[:4] if self.large else header[:2])[0]
        packet = header + self.read_exactly(length - 8)
        log("<<", packet.hex())
        return packet[4], packet[5], packet[8:]

    def send_packet(self, kind, body, flags=0):
        length = 8 + len(body)
        head = struct.pack(">I", length) if self.large else struct.pack(">HH", length, 0)
        packet = head + bytes([kind, flags]) + b"\x00\x00" + body
        log(">>", packet.hex())
        self.sock.sendall(packet)

    def send_data(self, payload):
        self.send_packet(TNS_DATA, b"\x00\x00" + payload)

    def read_message(self):
        while True:
            kind, _, body = self.read_packet()
            if kind == TNS_DATA:
                flags = struct.unpack(">H", body[:2])[0]
                if flags & 0x0040:
                    raise EOFError
                message = body[2:]
                # Clients cut a long message into packets of the full SDU: one that fills it
                # is followed by the rest, unless the message ended exactly there.
                while 8 + len(body) == SDU and self.more_within(0.5):
                    _, _, body = self.read_packet()
                    message += body[2:]
                return message
            if kind == TNS_MARKER:
                continue

    def more_within(self, seconds):
        if isinstance(self.sock, ssl.SSLSocket) and self.sock.pending():
            return True
        ready, _, _ = select.select([self.sock], [], [], seconds)
        return bool(ready)

    def handshake(self):
        kind, _, body = self.read_packet()
        if kind != TNS_CONNECT:
            raise EOFError
        if self.tls and self.args.tls_renegotiate:
            # Ask for a new TLS session; the old one is dropped without a goodbye.
            self.send_packet(TNS_RESEND, b"", FLAG_TLS_RENEGOTIATE)
            raw = socket.socket(fileno=self.sock.detach())
            self.sock = tls_accept(self.tls, raw)
            kind, _, body = self.read_packet()
            if kind != TNS_CONNECT:
                raise EOFError
        version, data_length, data_offset = struct.unpack(">H", body[:2])[0], *struct.unpack(">HH", body[16:20])
        descriptor = body[data_offset - 8:data_offset - 8 + data_length]
        if len(descriptor) < data_length:
            _, _, data = self.read_packet()
            descriptor = data[2:]
        text = descriptor.decode(errors="replace").upper()
        if "(SID=" in text and "(SID=%s)" % self.args.sid.upper() not in text:
            return self.refuse(12505)
        if "(SERVICE_NAME=" in text and "(SERVICE_NAME=%s)" % self.args.service.upper() not in text:
            return self.refuse(12514)
        version = min(version, self.args.tns_version)
        nsi = 0x10 if self.args.require_encryption else 0
        accept = struct.pack(">HHHHHHHBB", version, 0, SDU, 0xFFFF, 1, 0, 45, nsi, nsi)
        accept += bytes(8) + struct.pack(">II", SDU, 65535) + bytes(1) + struct.pack(">I", 0)
        self.send_packet(TNS_ACCEPT, accept)
        self.large = version >= 315
        return True

    def refuse(self, code):
        reason = ("(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR=%d)(ERROR_STACK=(ERROR=(CODE=%d)(EMFI=4))))"
                  % (code, code)).encode()
        self.send_packet(TNS_REFUSE, struct.pack(">BBH", 34, 0, len(reason)) + reason)
        return False

    def network_services(self, message):
        # Answer every service the client offered with "nothing chosen".
        reply = b""
        services = struct.unpack(">H", message[10:12])[0]
        for service in (4, 1, 2, 3)[:services]:
            subs = [struct.pack(">HH", 4, 5) + message[6:10]]
            if service == 4:
                # Supervisor: status OK and the services this server runs (none).
                subs.append(struct.pack(">HH", 2, 6) + b"\x00\x1f")
                subs.append(struct.pack(">HHIHI", 10, 1, 0xDEADBEEF, 3, 0))
            elif service == 1:
                subs.append(struct.pack(">HH", 2, 6) + b"\xfb\xff")
            else:
                subs.append(struct.pack(">HH", 1, 2) + b"\x00")
            reply += struct.pack(">HHI", service, len(subs), 0) + b"".join(subs)
        body = message[6:10] + struct.pack(">H", services) + b"\x00" + reply
        self.send_data(b"\xde\xad\xbe\xef" + struct.pack(">H", 6 + len(body)) + body)

    def serve(self):
        if not self.handshake():
            return
        while True:
            message = self.read_message()
            if self.args.capture:
                with open(self.args.capture, "a") as capture:
                    capture.write(message.hex() + "\n")
            if message[:4] == b"\xde\xad\xbe\xef":
                self.network_services(message)
            elif message[0] == MSG_PROTOCOL:
                self.protocol()
            elif message[0] == MSG_DATA_TYPES:
                self.data_types(message)
            elif message[0] == MSG_PIGGYBACK:
                message, closed = skip_piggybacks(message)
                for cursor_id in closed:
                    if hasattr(self, "engine"):
                        self.engine.cursors.pop(cursor_id, None)
                if not self.function(message):
                    return
            elif message[0] == MSG_FUNCTION:
                if not self.function(message):
                    return
            else:
                log("unknown message", message[:8].hex())
                return

    def protocol(self):
        fdo = bytes(9) + struct.pack(">H", AL16UTF16)
        reply = bytes([MSG_PROTOCOL, 6, 0]) + b"Oracle test server\x00"
        reply += struct.pack("<H", AL32UTF8) + b"\x00" + struct.pack("<H", 0)
        reply += struct.pack(">H", len(fdo)) + fdo
        # This server's capabilities: its field version (13 plays 19c, 16 21c, 7 12.1) fixes
        # the layout of its replies, and a newer client steps down to it; no time zone
        # exchange.
        compile_caps = bytearray(45)
        compile_caps[0], compile_caps[7], compile_caps[27] = 6, self.args.field_version, 1
        runtime_caps = bytes([2, 0, 0, 0, 0, 0, 1])
        reply += bytes([len(compile_caps)]) + compile_caps
        reply += bytes([len(runtime_caps)]) + runtime_caps
        self.send_data(reply)

    def data_types(self, message):
        reader = Reader(message)
        reader.raw(6)  # type, charset, ncharset, flags
        self.compile_caps = reader.bytes_with_length()
        self.runtime_caps = reader.bytes_with_length()
        NEGOTIATED.field_version = min(self.compile_caps[7], self.args.field_version)
        reply = bytes([MSG_DATA_TYPES])
        if len(self.runtime_caps) > 1 and self.runtime_caps[1] & 1:
            # The client asked for the extended time zone exchange: the database time zone
            # (UTC, as an interval day to second) comes before the type list.
            reply += struct.pack(">IBB", 0x80000000, 60, 60) + b"\x80\x00\x00\x00\x00"
        self.send_data(reply + b"\x00\x00")

    def function(self, message):
        code = message[1]
        if code == FUNC_AUTH_PHASE_ONE:
            self.user = logon_user(message)
            log("phase one", self.user)
            self.verifier = Verifier(self.args.verifier, self.args.password.encode())
            challenge = self.verifier.challenge()
            self.send_data(parameters(challenge, {"AUTH_VFR_DATA": self.verifier.type}) + status())
            return True
        if code == FUNC_AUTH_PHASE_TWO:
            pairs = find_key_values(message)
            log("phase two", pairs)
            combo = None
            if self.verifier and self.user.upper() == self.args.user.upper():
                combo = self.verifier.check(
                    pairs.get("AUTH_SESSKEY", ""), pairs.get("AUTH_PASSWORD", ""))
            if combo is None:
                self.send_data(error(1017, "ORA-01017: invalid username/password; logon denied\n"))
                return True
            proof = aes_cbc(combo, pad(os.urandom(16) + b"SERVER_TO_CLIENT"), True)
            self.send_data(parameters({
                "AUTH_VERSION_STRING": "- Test",
                "AUTH_VERSION_SQL": "13",
                "AUTH_XACTION_TRAITS": "3",
                "AUTH_VERSION_NO": str(0x13000000),
                "AUTH_VERSION_STATUS": "0",
                "AUTH_CAPABILITY_TABLE": "",
                "AUTH_LAST_LOGIN": "",
                "AUTH_DBNAME": self.args.sid.upper(),
                "AUTH_SESSION_ID": "101",
                "AUTH_SERIAL_NUM": "7",
                "AUTH_SVR_RESPONSE": proof.hex().upper(),
            }) + status())
            return True
        if code == self.args.forget_cursors_on and hasattr(self, "engine"):
            # As a server that lost its parsed statements (a flushed shared pool).
            self.engine.cursors.clear()
        if code == self.args.drop_on:
            return False
        if code == self.args.error_on:
            self.send_data(error(2091, "ORA-02091: transaction rolled back\n"))
            return True
        if code in STATEMENT_CALLS:
            self.send_data(self.statement(code, message))
            return True
        # Logoff included: the client then sends its end-of-file packet and the socket closes.
        self.send_data(status())
        return True

    def statement(self, code, message):
        if not hasattr(self, "engine"):
            self.engine = Engine(self.args.db or ":memory:")
        if code in (FUNC_COMMIT, FUNC_ROLLBACK):
            self.engine.end(code == FUNC_COMMIT)
            return status()
        if code == FUNC_FETCH:
            r = Reader(message)
            r.raw(3)
            cursor_id, count = r.ub(), r.ub()
            state = self.engine.cursors.get(cursor_id)
            if not state or "rows" not in state:
                return error(1001, "ORA-01001: invalid cursor\n")
            return rows_reply(state, count, cursor_id)
        if code == FUNC_EXECUTE:
            cursor_id, sql, rows, prefetch = parse_execute(message)
        else:
            if self.engine.cursors.get(cursor_id_of(message), {}).get("sql") is None:
                return error(1001, "ORA-01001: invalid cursor\n")
            cursor_id, sql, rows, prefetch = parse_reexecute(message, self.engine)
        log("execute", cursor_id, sql, rows)
        try:
            if len(rows) > 1:
                cursor_id, count = self.engine.run_many(cursor_id, sql, rows)
                return error(0, "", cursor_id, count)
            cursor_id, state, count = self.engine.run(cursor_id, sql, rows[0] if rows else [])
        except OraFailure as failure:
            return error(failure.code, failure.text + "\n", cursor_id, failure.rows)
        if state is None:
            return error(0, "", cursor_id, count)
        state["previous"] = None
        # A query run again on its cursor keeps its columns: no new description.
        head = describe(state) if code == FUNC_EXECUTE else b""
        return head + rows_reply(state, max(prefetch, 1), cursor_id)


def logon_user(message):
    """The account name of the first logon call: after the call header, a has-user flag,
    the name's length, the logon mode, a pointer, the pair count and two pointers."""
    reader = Reader(message)
    reader.raw(3)
    if not reader.ub1():
        return ""
    length = reader.ub()
    reader.ub()
    reader.ub1()
    reader.ub()
    reader.ub1()
    reader.ub1()
    if length and length < 0xFE and reader.data[reader.pos] == length:
        reader.ub1()  # newer clients send the name with its length in front
    return reader.raw(length).decode(errors="replace")


def find_key_values(message):
    """The logon call's key/value pairs: located by the first key's text, then read on."""
    start = message.find(b"AUTH_")
    if start < 2:
        return {}
    reader = Reader(message)
    reader.pos = start - 3  # the key length as a number (01 nn), then as a length byte
    pairs = {}
    while reader.pos < len(message):
        try:
            pairs.update(reader.key_values(1))
        except (IndexError, UnicodeDecodeError):
            break
    return pairs


def cursor_id_of(message):
    r = Reader(message)
    r.raw(3)
    return r.ub()


def parse_reexecute(message, engine):
    """Running an open cursor again: its number, the rows to fetch (a query) or the
    executions (a changing statement), then the new values, a row of them per execution."""
    r = Reader(message)
    r.raw(3)
    cursor_id = r.ub()
    iterations = r.ub()
    r.ub()  # execute flags
    r.ub()
    state = engine.cursors.get(cursor_id, {})
    text, names = placeholders(state.get("sql", ""))
    executions = 1 if is_query(text) else max(iterations, 1)
    rows = []
    for _ in range(executions if names else 0):
        if r.pos >= len(r.data) or r.ub1() != MSG_ROW_DATA:
            break
        values = []
        for _ in names:
            value = r.bytes_with_length()
            values.append(value.decode() if value else None)
        rows.append(values)
    return cursor_id, None, rows, iterations


def skip_piggybacks(message):
    """The call behind any piggybacked ones, and the cursors they close; only the
    close-cursors one is understood."""
    r = Reader(message)
    closed = []
    while r.data[r.pos] == MSG_PIGGYBACK:
        r.ub1()
        function = r.ub1()
        r.ub1()  # sequence
        if function != FUNC_CLOSE_CURSORS:
            raise EOFError
        r.ub1()
        for _ in range(r.ub()):
            closed.append(r.ub())
    return message[r.pos:], closed


def tls_accept(context, sock):
    """The server's side of a TLS handshake; a client that does not speak TLS ends it."""
    sock.settimeout(10)
    wrapped = context.wrap_socket(sock, server_side=True)
    wrapped.settimeout(None)
    return wrapped


def exit_when_stdin_closes():
    def watch():
        sys.stdin.read()
        os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--sid", default="ORCL")
    parser.add_argument("--service", default="orcl")
    parser.add_argument("--user", default="scott")
    parser.add_argument("--password", default="tiger")
    parser.add_argument("--verifier", choices=sorted(VERIFIERS), default="12c")
    parser.add_argument("--capture", help="append every call message received, in hex")
    parser.add_argument("--tns-version", type=int, default=319,
                        help="highest network protocol version to accept")
    parser.add_argument("--require-encryption", action="store_true",
                        help="say in the ACCEPT that native network encryption is required")
    parser.add_argument("--drop-on", type=int, help="close the connection on this function code")
    parser.add_argument("--error-on", type=int, help="answer this function code with ORA-02091")
    parser.add_argument("--forget-cursors-on", type=int,
                        help="forget every parsed cursor when this function code arrives")
    parser.add_argument("--field-version", type=int, default=13,
                        help="capability field version to offer: 13 plays 19c, 16 21c, 7 12.1")
    parser.add_argument("--db", help="SQLite database file the statements run on")
    parser.add_argument("--tls-cert", help="PEM certificate: speak TLS (TCPS)")
    parser.add_argument("--tls-key", help="PEM key of --tls-cert")
    parser.add_argument("--tls-renegotiate", action="store_true",
                        help="ask for a second TLS session before accepting")
    args = parser.parse_args()
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    exit_when_stdin_closes()
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def run(sock):
        session = None
        try:
            if tls:
                sock = tls_accept(tls, sock)
            session = Session(sock, args, tls)
            session.serve()
        except (EOFError, OSError) as e:  # ssl.SSLError is an OSError
            log("session ended:", e)
        finally:
            sock.close()
            if session:
                session.sock.close()

    while True:
        sock, _ = listener.accept()
        threading.Thread(target=run, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    main()
