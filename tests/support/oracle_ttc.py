#!/usr/bin/python3
"""The Oracle wire format as the scripted server (oracle_server.py) speaks it: packet and
message codes, the server's side of the logon cryptography, a reader of call messages and
the writers of replies (errors, descriptions, rows with bit vectors), and the parsers of
execute, re-execute and logon calls."""

import hashlib
import os
import sys
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_sql import (TYPE_NUMBER, TYPE_VARCHAR, is_query, oracle_number,  # noqa: E402
                        placeholders)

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
