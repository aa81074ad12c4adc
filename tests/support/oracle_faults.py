#!/usr/bin/python3
"""A faulty line in front of the scripted Oracle server (oracle_server.py), for tests that
show what the driver does when a server stalls, lies or sends garbage.

    oracle_faults.py [--record FILE] [--tls-cert PEM --tls-key KEY] -- <oracle_server.py arguments>

Starts oracle_server.py with the arguments after "--", listens on 127.0.0.1 and passes
every connection through to it, reading the packets both ways. With --tls-cert the line
speaks TLS to the client (TCPS) and plain TCP to the server behind it, so the faults see the
client's packets, its BREAK markers too, as they come out of TLS. Prints "PORT <n>" once it
accepts connections and exits as soon as its stdin closes (the server behind it too).

Faults are armed on stdin, one line each, answered with "armed" on stdout:

    arm KIND STAGE [N [VALUE]]  spoil the reply to the Nth call of STAGE from now on (N=1)
    disarm
    drop                        close every connection now, as a server drops idle ones
    release                     send the calls held by held-commit on to the server now

STAGE names the call a reply answers: connect (the listener's answer to CONNECT), protocol,
datatypes, logon1, logon2, execute, fetch, commit, rollback, logoff. Each armed fault
strikes once and prints "FAULT KIND STAGE"; then the line is clean again. KIND:

    half-close  the first half of the reply as a whole packet, then the line is closed
    half-stall  the first half of the reply as a whole packet, then nothing more
    cut         the first half of the packet's bytes, then nothing more
    silent      neither this reply nor anything after it on the connection
    delay       the reply DELAY seconds late (--delay, 3 by default), then on as usual
    drip        the reply one byte per packet, a packet every DRIP seconds (--drip, 0.6 by
                default): each one in time, the whole too late
    duplicate   the reply twice
    ahead       the reply, and the same again right in front of the next reply on the
                connection (the two sent at once)
    previous    the reply before it on the connection instead of it
    other-kind  an answer of another kind instead: a bare status for a statement's call, an
                execute's "1 row done on cursor 1" for a call on no cursor
    bad-utf8    the first byte of VALUE's UTF-8 in the reply made 0xFF, so it is UTF-8 no more
    corrupt     its second half overwritten with 0xFF bytes (the packet type, for a reply
                that is not a DATA packet)
    trailing    a status message after the reply, in the same packet
    break       the first half, a BREAK marker; after the client's RESET, a RESET and the
                error ORA-01013
    markers     MARKER packets of no known kind, one every 0.05 s, until the client goes
    breaks      BREAK markers, one every 0.05 s, never a RESET
    hold        nothing until the client sends a BREAK (a statement that runs until it is
                cancelled); then the server's BREAK, and after the client's RESET, a RESET and
                the error ORA-01013. The held reply is dropped.
    hold-resets the same with two RESETs, as some servers send
    hold-deaf   the same, but the client's BREAK goes unanswered, as does all after it
Each BREAK the client sends while a reply is held prints "FAULT break-seen KIND".
    raw-column  the first column of a query's description declared RAW
    empty-more  a fetch answered with no rows and "more to come"
    endless     this fetch's reply, saying "more to come", given again for every later
                fetch on the connection
    vgen-count  the logon challenge asks for VALUE rounds of password key derivation
    sder-count  the same for the session key's derivation

Two kinds strike the client's call instead of its reply, and only for STAGE commit: the
commit is kept from the server and the client's line closed at once, so the client never
learns what became of it, while the server's session goes on holding the transaction and
its locks, as a session whose client is gone does until its commit is through.

    late-commit the commit reaches the server DELAY seconds later (--delay, 3 by default)
    held-commit the commit reaches the server at `release`
The server's answer goes nowhere; then the server's line is closed too. "FAULT sent KIND"
is printed once the server has answered the held commit.

--record FILE appends every reply the server sends as "STAGE FIELD-VERSION HEX" (the
reply's DATA payload, or the whole packet for the listener's answers), for seeding fuzzers.
"""

import argparse
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_server  # noqa: E402
from oracle_server import MSG_DESCRIBE_INFO, MSG_STATUS, NEGOTIATED, TNS_DATA, TNS_MARKER  # noqa: E402

TNS_CONNECT, TNS_ACCEPT = 1, 2
SDU = oracle_server.SDU
# A statement run again on its kept cursor (4, 78) is an execute as much as a parsing one.
STAGES = {1: "protocol", 2: "datatypes", 118: "logon1", 115: "logon2", 94: "execute",
          4: "execute", 78: "execute", 5: "fetch", 14: "commit", 15: "rollback", 9: "logoff"}
CALL_KINDS = ("late-commit", "held-commit")  # they strike the client's call
KINDS = ("half-close", "half-stall", "cut", "silent", "delay", "drip", "duplicate", "ahead",
         "previous", "other-kind", "bad-utf8", "corrupt", "trailing", "break", "markers",
         "breaks", "hold", "hold-resets", "hold-deaf", "raw-column", "empty-more", "endless",
         "vgen-count", "sder-count") + CALL_KINDS
STATEMENT_STAGES = ("execute", "fetch")
COUNT_KEYS = {"vgen-count": "AUTH_PBKDF2_VGEN_COUNT", "sder-count": "AUTH_PBKDF2_SDER_COUNT"}
TYPE_RAW = 23


class Armed:
    """The one fault waiting to strike, shared by every connection."""

    def __init__(self):
        self.lock = threading.Lock()
        self.kind = self.stage = self.value = None
        self.left = 0

    def arm(self, kind, stage, nth, value=None):
        with self.lock:
            self.kind, self.stage, self.left, self.value = kind, stage, nth, value

    def strikes(self, stage, call=False):
        """The kind (once) when this reply, or with `call` this call, is the one to spoil."""
        with self.lock:
            if self.kind is None or stage != self.stage or (self.kind in CALL_KINDS) != call:
                return None
            self.left -= 1
            if self.left > 0:
                return None
            kind, self.kind = self.kind, None
            return kind


ARMED = Armed()
OUT_LOCK = threading.Lock()
LINES = set()  # the connections open now
LINES_LOCK = threading.Lock()


def say(line):
    with OUT_LOCK:
        print(line, flush=True)


def packet_length(header, large):
    return struct.unpack(">I", header[:4])[0] if large else struct.unpack(">H", header[:2])[0]


def make_packet(kind, body, large, flags=0):
    length = 8 + len(body)
    head = struct.pack(">I", length) if large else struct.pack(">HH", length, 0)
    return head + bytes([kind, flags]) + b"\x00\x00" + body


def saying_more(payload, cursor):
    """A fetch reply whose end says more rows are to come, whether or not they ran out."""
    ended = oracle_server.error(1403, "", cursor, 0)
    head = ended[:ended.rindex(oracle_server.ub(1403)) + len(oracle_server.ub(1403))]
    at = payload.rfind(head)
    return payload if at < 0 else payload[:at] + oracle_server.error(0, "", cursor, 0)


def data_packet(payload, large):
    return make_packet(TNS_DATA, b"\x00\x00" + payload, large)


def marker_packet(kind, large):
    return make_packet(TNS_MARKER, bytes([1, 0, kind]), large)


def function_of(message):
    """The function code of a call message, behind any piggybacked calls."""
    if not message:
        return None
    if message[0] in (1, 2):
        return message[0]
    if message[0] == oracle_server.MSG_PIGGYBACK:
        try:
            message, _ = oracle_server.skip_piggybacks(message)
        except (EOFError, IndexError):
            return None
    return message[1] if len(message) > 1 and message[0] == oracle_server.MSG_FUNCTION else None


def with_pair_value(payload, key, value):
    """A logon reply whose returned pair `key` carries `value` instead."""
    r = oracle_server.Reader(payload)
    if r.ub1() != oracle_server.MSG_PARAMETER:
        return payload
    pairs = []
    for _ in range(r.ub()):
        name = r.bytes_with_length().decode() if r.ub() else ""
        text = r.bytes_with_length().decode() if r.ub() else ""
        pairs.append((name, value if name == key else text, r.ub()))
    out = bytes([oracle_server.MSG_PARAMETER]) + oracle_server.ub(len(pairs))
    out += b"".join(oracle_server.key_value(*pair) for pair in pairs)
    return out + payload[r.pos:]


def with_raw_first_column(payload):
    """A query's reply whose description declares the first column RAW."""
    if not payload or payload[0] != MSG_DESCRIBE_INFO:
        return payload
    r = oracle_server.Reader(payload)
    r.ub1()
    r.bytes_with_length()
    r.ub()
    if r.ub() == 0:
        return payload
    r.ub1()
    out = bytearray(payload)
    out[r.pos] = TYPE_RAW
    return bytes(out)


class Line:
    """One client connection and its twin to the server."""

    def __init__(self, client, server_port, args):
        self.client = client
        self.server = socket.create_connection(("127.0.0.1", server_port))
        self.args = args
        self.large = False
        self.pending = None  # the stage whose reply comes next
        self.continued = False  # the client's last DATA packet filled the SDU
        self.silent = False
        self.endless = None  # the fetch reply given again for every fetch
        self.cursor = 0  # of the last fetch asked for
        self.previous = None  # the last reply the server sent, as it sent it
        self.ahead = None  # a reply to send again in front of the next one
        self.holding = None  # the hold kind whose reply waits for the client's BREAK
        self.early_break = None  # a BREAK that came before the reply it interrupts
        self.released = threading.Event()  # set by `release`: held calls go on

    # ---- reading whole packets ----

    def read_exactly(self, sock, n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_packet(self, sock):
        header = self.read_exactly(sock, 8)
        return header + self.read_exactly(sock, packet_length(header, self.large) - 8)

    def send_client(self, data):
        if not self.silent:
            self.client.sendall(data)

    # ---- the client's side: which call is on its way ----

    def from_client(self, packet):
        kind = packet[4]
        if kind == TNS_MARKER and self.holding:
            self.answer_break(packet)
            return
        if kind == TNS_MARKER and self.pending:
            # A break that overtakes the server's reply: the call it interrupts is the one
            # whose reply comes next, so it is judged when that reply is in.
            self.early_break = packet
            return
        if kind == TNS_CONNECT:
            self.pending = "connect"
        elif kind == TNS_DATA and self.pending is None and not self.continued:
            message = packet[10:]
            code = function_of(message)
            if message[:1] == b"\x02" and len(message) > 14:
                # The data types request carries the client's field version; both sides
                # then use the lower of it and the server's.
                caps = oracle_server.Reader(message)
                caps.raw(6)
                client_caps = caps.bytes_with_length()
                if len(client_caps) > 7:
                    NEGOTIATED.field_version = min(self.args.field_version, client_caps[7])
            if code == 5:
                r = oracle_server.Reader(message)
                r.raw(3)
                self.cursor = r.ub()
            self.pending = STAGES.get(code)
            held = ARMED.strikes(self.pending, call=True) if self.pending else None
            if held:
                say("FAULT %s %s" % (held, self.pending))
                self.hold_call(held, packet)
        if kind == TNS_DATA:
            self.continued = len(packet) == SDU
        self.server.sendall(packet)

    # ---- the server's side: the reply, spoilt or not ----

    def from_server(self, packet):
        stage, self.pending = self.pending, None
        if packet[4] == TNS_ACCEPT:
            version = struct.unpack(">H", packet[8:10])[0]
        if self.args.record and stage:
            body = packet[10:] if packet[4] == TNS_DATA else packet
            with OUT_LOCK, open(self.args.record, "a") as record:
                record.write("%s %d %s\n" % (stage, NEGOTIATED.field_version, body.hex()))
        if stage == "fetch" and self.endless is not None:
            packet = self.endless
        kind = ARMED.strikes(stage) if stage else None
        early, self.early_break = self.early_break, None
        if kind:
            say("FAULT %s %s" % (kind, stage))
            self.spoil(kind, packet, stage)
            if early and self.holding:
                self.answer_break(early)
                early = None
        elif stage and self.ahead is not None:
            # Both at once, as a reply sent twice reaches the client with the next one.
            self.send_client(self.ahead + packet)
            self.ahead = None
        else:
            self.send_client(packet)
        if stage:
            self.previous = packet
        if early:
            self.server.sendall(early)
        if packet[4] == TNS_ACCEPT:
            self.large = version >= 315

    def spoil(self, kind, packet, stage):
        is_data = packet[4] == TNS_DATA
        payload = packet[10:]
        half_payload = payload[:max(1, len(payload) // 2)]
        if kind in ("half-close", "half-stall"):
            self.send_client(data_packet(half_payload, self.large) if is_data
                             else packet[:len(packet) // 2])
            if kind == "half-close":
                raise EOFError
            self.silent = True
        elif kind == "cut":
            self.send_client(packet[:len(packet) // 2])
            self.silent = True
        elif kind == "silent":
            self.silent = True
        elif kind == "delay":
            time.sleep(self.args.delay)
            self.send_client(packet)
        elif kind == "drip":
            pieces = ([data_packet(payload[i:i + 1], self.large) for i in range(len(payload))]
                      if is_data else [packet[i:i + 1] for i in range(len(packet))])
            for piece in pieces:
                self.send_client(piece)
                time.sleep(self.args.drip)
        elif kind == "duplicate":
            self.send_client(packet + packet)
        elif kind == "ahead":
            self.send_client(packet)
            self.ahead = packet
        elif kind == "previous":
            self.send_client(self.previous or packet)
        elif kind == "other-kind":
            other = (oracle_server.status() if stage in STATEMENT_STAGES
                     else oracle_server.error(0, "", 1, 1))
            self.send_client(data_packet(other, self.large))
        elif kind == "bad-utf8":
            text = ARMED.value.encode()
            at = payload.find(text)
            if at >= 0:
                payload = payload[:at] + b"\xff" + payload[at + 1:]
            self.send_client(data_packet(payload, self.large))
        elif kind == "corrupt":
            if is_data:
                half = len(payload) // 2
                self.send_client(data_packet(payload[:half] + b"\xff" * (len(payload) - half),
                                             self.large))
            else:
                self.send_client(packet[:4] + b"\x13" + packet[5:])
        elif kind == "trailing":
            if is_data:
                self.send_client(data_packet(payload + oracle_server.status(), self.large))
            else:
                self.send_client(packet)
                self.large = packet[4] == TNS_ACCEPT and struct.unpack(">H", packet[8:10])[0] >= 315
                self.send_client(data_packet(oracle_server.status(), self.large))
        elif kind == "break":
            self.break_off(half_payload)
        elif kind in ("markers", "breaks"):
            marker = marker_packet(9, self.large) if kind == "markers" else marker_packet(1, self.large)
            while True:
                self.send_client(marker)
                time.sleep(0.05)
        elif kind in ("hold", "hold-resets", "hold-deaf"):
            self.holding = kind
        elif kind == "raw-column":
            self.send_client(data_packet(with_raw_first_column(payload), self.large))
        elif kind == "empty-more":
            self.send_client(data_packet(oracle_server.error(0, "", self.cursor, 0), self.large))
        elif kind == "endless":
            if is_data:
                packet = data_packet(saying_more(payload, self.cursor), self.large)
            self.endless = packet
            self.send_client(packet)
        elif kind in COUNT_KEYS:
            self.send_client(data_packet(with_pair_value(payload, COUNT_KEYS[kind], ARMED.value),
                                         self.large))

    def break_off(self, half_payload):
        """Half the reply, a BREAK, the reset exchange and then the call's error."""
        self.send_client(data_packet(half_payload, self.large))
        self.send_client(marker_packet(1, self.large))
        while True:
            packet = self.read_packet(self.client)
            if packet[4] == TNS_MARKER and packet[10:11] == b"\x02":
                break
        self.send_client(marker_packet(2, self.large))
        self.send_client(data_packet(
            oracle_server.error(1013, "ORA-01013: user requested cancel of current operation\n"),
            self.large))

    def answer_break(self, marker):
        """The client's interrupt of a held reply, answered as the hold kind says."""
        if marker[10:11] != b"\x01":
            return  # only a break starts the exchange
        say("FAULT break-seen %s" % self.holding)
        if self.holding == "hold-deaf":
            self.silent = True
            return
        two, self.holding = self.holding == "hold-resets", None
        self.send_client(marker_packet(1, self.large))
        while True:
            packet = self.read_packet(self.client)
            if packet[4] == TNS_MARKER and packet[10:11] == b"\x02":
                break
        self.send_client(marker_packet(2, self.large))
        if two:
            self.send_client(marker_packet(2, self.large))
        self.send_client(data_packet(
            oracle_server.error(1013, "ORA-01013: user requested cancel of current operation\n"),
            self.large))

    def hold_call(self, kind, packet):
        """The client's call kept back, its line closed; the call sent on later, its answer
        read and dropped, and the line ended (raises EOFError)."""
        try:
            self.client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.released.wait(self.args.delay if kind == "late-commit" else None)
        self.server.sendall(packet)
        self.read_packet(self.server)
        say("FAULT sent %s" % kind)
        raise EOFError

    def drop(self):
        """Both ends closed at once: the client sees its connection end while it is idle."""
        for sock in (self.client, self.server):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def run(self):
        NEGOTIATED.field_version = self.args.field_version
        with LINES_LOCK:
            LINES.add(self)
        try:
            while True:
                # Data TLS already decrypted waits in the socket, unseen by select().
                pending = getattr(self.client, "pending", lambda: 0)()
                ready, _, _ = select.select([self.client, self.server], [], [],
                                            0 if pending else None)
                if pending or self.client in ready:
                    self.from_client(self.read_packet(self.client))
                if self.server in ready:
                    self.from_server(self.read_packet(self.server))
        except (EOFError, OSError):
            pass
        finally:
            with LINES_LOCK:
                LINES.discard(self)
            self.client.close()
            self.server.close()


def start_server(server_args):
    server = subprocess.Popen(
        [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "oracle_server.py")] + server_args,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = server.stdout.readline().decode()
    if not line.startswith("PORT "):
        sys.exit("the scripted server did not start")
    return server, int(line.split()[1])


def read_commands():
    """Arms faults as the test asks; exits with the test (stdin closed)."""
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["arm"] and len(words) >= 3 and words[1] in KINDS:
            ARMED.arm(words[1], words[2], int(words[3]) if len(words) > 3 else 1,
                      words[4] if len(words) > 4 else None)
            say("armed")
        elif words[:1] == ["disarm"]:
            ARMED.arm(None, None, 0)
            say("armed")
        elif words[:1] == ["release"]:
            with LINES_LOCK:
                for line in list(LINES):
                    line.released.set()
            say("armed")
        elif words[:1] == ["drop"]:
            with LINES_LOCK:
                for line in list(LINES):
                    line.drop()
            say("armed")
        else:
            say("unknown command")
    os._exit(0)


def main():
    own, server_args = sys.argv[1:], []
    if "--" in own:
        at = own.index("--")
        own, server_args = own[:at], own[at + 1:]
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", help="append every reply, in hex, to this file")
    parser.add_argument("--delay", type=float, default=3.0, help="seconds a delayed reply waits")
    parser.add_argument("--drip", type=float, default=0.6, help="seconds between dripped packets")
    parser.add_argument("--tls-cert", help="PEM certificate: speak TLS (TCPS) to the client")
    parser.add_argument("--tls-key", help="PEM key of --tls-cert")
    args = parser.parse_args(own)
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    # The replies' layout follows the field version the server plays.
    args.field_version = 13
    if "--field-version" in server_args:
        args.field_version = int(server_args[server_args.index("--field-version") + 1])

    server, server_port = start_server(server_args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    threading.Thread(target=read_commands, daemon=True).start()
    say("PORT %d" % listener.getsockname()[1])
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, server_port, args, tls), daemon=True).start()


def serve(client, server_port, args, tls):
    if tls:
        try:
            client = oracle_server.tls_accept(tls, client)
        except (OSError, ssl.SSLError):
            client.close()
            return
    Line(client, server_port, args).run()


if __name__ == "__main__":
    main()
