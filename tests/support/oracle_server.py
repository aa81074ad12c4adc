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
rolls the transaction back and answers the call with ORA-02091; --forget-cursors-on N
forgets every parsed cursor then, so running one again gets ORA-01001. --tls-cert and
--tls-key make it a TLS listener (TCPS), and --tls-renegotiate makes it ask for a second
TLS session before it accepts, as a listener handing the connection on to a server
process does.

The account is test data given on the command line; nothing here is a real secret.
"""

import argparse
import os
import select
import socket
import ssl
import struct
import sys
import threading

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_sql import Engine, OraFailure  # noqa: E402

from oracle_ttc import *  # noqa: E402,F401,F403  (the wire format; peers import it from here)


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
            # As the text says: the transaction is gone.
            if hasattr(self, "engine"):
                self.engine.end(False)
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
                # A session that ends takes its uncommitted work with it, at once.
                if hasattr(session, "engine"):
                    session.engine.end(False)
                    session.engine.db.close()

    while True:
        sock, _ = listener.accept()
        threading.Thread(target=run, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    main()
