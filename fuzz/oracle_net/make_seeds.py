#!/usr/bin/python3
"""Writes the seed corpora of the Oracle reply fuzzers from replies of the scripted server.

    make_seeds.py [OUT]    (OUT: fuzz/oracle_net/corpus beside this script)

Runs the scripted server behind the faulty line of tests/support with --record (no fault
armed), drives it with python3-oracledb (thin mode) through a logon, wide multi-row queries
over several fetches, changes, commit and rollback, for the 19c and 12.1 reply layouts, and
cuts what it recorded into inputs of each fuzzer's framing. The listener's refusals and
redirects and the value encodings are built here by hand.
"""

import os
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "..", "tests", "support")
sys.dont_write_bytecode = True
sys.path.insert(0, SUPPORT)
import oracle_server  # noqa: E402
from oracle_sql import oracle_number  # noqa: E402

import oracledb  # noqa: E402

WIDE_COLUMNS = 70  # more than 64: bit vectors of nine bytes
WIDE_ROWS = 40  # an execute and several fetches


def make_database(path):
    db = sqlite3.connect(path)
    names = ", ".join("c%d TEXT" % i for i in range(WIDE_COLUMNS))
    db.execute("CREATE TABLE wide(id INTEGER, %s)" % names)
    for row in range(WIDE_ROWS):
        # Runs of equal values: the server leaves them out behind bit vectors.
        values = [row] + ["v%d-%d" % (c, row // (c % 5 + 2)) if c % 9 else None
                          for c in range(WIDE_COLUMNS)]
        db.execute("INSERT INTO wide VALUES(%s)" % ", ".join("?" * (WIDE_COLUMNS + 1)), values)
    db.execute("CREATE TABLE 공지사항(공지번호 TEXT PRIMARY KEY, 제목 TEXT, 값 NUMBER)")
    for n, value in enumerate([0, 1, -1, 12.5, -12.5, 0.05, 12345678901, 1e-30, -9.99e20]):
        db.execute("INSERT INTO 공지사항 VALUES(?, ?, ?)", ("%08d" % n, "공지 %d" % n, value))
    db.commit()
    db.close()


def drive(port):
    dsn = oracledb.makedsn("127.0.0.1", port, sid="ORCL")
    connection = oracledb.connect(user="scott", password="tiger", dsn=dsn, tcp_connect_timeout=5)
    cursor = connection.cursor()
    # The scripted server sends each reply in one packet, and the client takes none larger
    # than its packet size: a few wide rows at a time.
    cursor.arraysize = cursor.prefetchrows = 8
    cursor.execute("SELECT * FROM wide ORDER BY id")
    cursor.fetchall()
    cursor.execute("SELECT 공지번호, 제목, 값 FROM 공지사항 WHERE 값 <> :x ORDER BY 값", x="3")
    cursor.fetchall()
    try:
        cursor.execute("SELECT * FROM 없는표")
    except oracledb.DatabaseError:
        pass
    cursor.execute("INSERT INTO 공지사항(공지번호, 제목) VALUES(:n, :t)", n="00000100", t="새 공지")
    try:
        cursor.execute("INSERT INTO 공지사항(공지번호, 제목) VALUES(:n, :t)", n="00000001", t="중복")
    except oracledb.DatabaseError:
        pass
    connection.commit()
    cursor.execute("DELETE FROM 공지사항 WHERE 공지번호 = :n", n="00000100")
    connection.rollback()
    connection.close()


def record(field_version, folder):
    db = os.path.join(folder, "seed.db")
    make_database(db)
    recording = os.path.join(folder, "replies-%d" % field_version)
    line = subprocess.Popen(
        [sys.executable, os.path.join(SUPPORT, "oracle_faults.py"), "--record", recording, "--",
         "--db", db, "--field-version", str(field_version)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(line.stdout.readline().split()[1])
    try:
        drive(port)
    finally:
        line.stdin.close()
        line.wait(10)
    replies = []
    with open(recording) as f:
        for entry in f:
            stage, version, hex_text = entry.split()
            replies.append((stage, int(version), bytes.fromhex(hex_text)))
    os.remove(db)
    return replies


def version_index(version):
    return {7: 0, 13: 1, 16: 2, 8: 3}[version]


def write(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def statement_seeds(out, replies, tag):
    """Each execute with the fetches that followed it, as one input."""
    runs, current = [], None
    for stage, version, body in replies:
        if stage == "execute":
            current = [version, body]
            runs.append(current)
        elif stage == "fetch" and current and len(current) < 5:
            current.append(body)
        else:
            current = None
    for n, (version, *bodies) in enumerate(runs):
        change = bodies[0][:1] != bytes([oracle_server.MSG_DESCRIBE_INFO])
        head = bytes([version_index(version) | (0x80 if change else 0)])
        replies = b"".join(len(body).to_bytes(2, "big") + body for body in bodies)
        # Whole replies, and the short ones also cut into many packets.
        for packet in (255, 6) if len(replies) < 4096 else (255,):
            write(out, "statement", "%s-%02d-%d" % (tag, n, packet), head + bytes([packet]) + replies)


def call_seeds(out, replies, tag):
    readers = {"logon1": 0, "logon2": 0, "commit": 5, "rollback": 5, "logoff": 5,
               "protocol": 1, "datatypes": 2}
    for n, (stage, version, body) in enumerate(replies):
        if stage in readers:
            head = bytes([version_index(version) | readers[stage] << 2, 255])
            write(out, "call", "%s-%s-%02d" % (tag, stage, n), head + body)
        if stage == "execute" and body[:1] == bytes([oracle_server.MSG_ERROR]):
            # An error's end-of-call block alone, and as the answer after a break.
            write(out, "call", "%s-end-%02d" % (tag, n),
                  bytes([version_index(version) | 4 << 2, 255]) + body[1:])
            write(out, "call", "%s-broken-%02d" % (tag, n),
                  bytes([version_index(version) | 3 << 2, 255]) + body)


def out_of_step_seeds(out):
    """Answers a call on no cursor must refuse: an execute's "1 row done on cursor 1", an
    error naming a cursor; and a row whose text is not UTF-8."""
    oracle_server.NEGOTIATED.field_version = 13
    head = bytes([version_index(13) | 5 << 2, 255])
    write(out, "call", "bare-cursor-rows", head + oracle_server.error(0, "", 1, 1))
    write(out, "call", "bare-error-cursor",
          head + oracle_server.error(2091, "ORA-02091: transaction rolled back\n", 3, 0))
    state = {"columns": ["제목"], "types": [oracle_server.TYPE_VARCHAR],
             "rows": [("깨진 제목",), ("제목",)], "at": 0}
    reply = oracle_server.describe(state) + oracle_server.rows_reply(state, 10, 1)
    at = reply.find("깨진".encode())
    reply = reply[:at] + b"\xff" + reply[at + 1:]
    write(out, "statement", "bad-utf8-value",
          bytes([version_index(13), 255]) + len(reply).to_bytes(2, "big") + reply)


def tns_seeds(out, replies):
    accept = next(body for stage, _, body in replies if stage == "connect")
    write(out, "tns", "accept", b"\x00" + accept)
    reason = b"(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR=12505)(ERROR_STACK=(ERROR=(CODE=12505)(EMFI=4))))"
    refuse = bytes([34, 0]) + len(reason).to_bytes(2, "big") + reason
    write(out, "tns", "refuse", b"\x00" + packet(4, refuse))
    address = b"(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1522))"
    data = b"(DESCRIPTION=(CONNECT_DATA=(SID=ORCL2)))"
    redirect = len(address + b"\x00" + data).to_bytes(2, "big") + address + b"\x00" + data
    write(out, "tns", "redirect", b"\x00" + packet(5, redirect))
    write(out, "tns", "redirect-data", b"\x01" + packet(6, b"\x00\x00" + address, large=True))
    write(out, "tns", "resend", b"\x00" + packet(11, b""))


def packet(kind, body, large=False):
    length = 8 + len(body)
    head = length.to_bytes(4, "big") if large else length.to_bytes(2, "big") + b"\x00\x00"
    return head + bytes([kind, 0]) + b"\x00\x00" + body


def value_seeds(out):
    for n, value in enumerate([0, 1, 100, 123, 12.5, -12.5, -1, 0.05, 12345678901, -9.99e20,
                               1e-30, 99999999999999999999999999999999999999]):
        write(out, "values", "number-%02d" % n, b"\x00" + oracle_number(value))
    for n, date in enumerate([bytes([120, 122, 12, 16, 3, 45, 27]),  # 2022-12-16 02:44:26
                              bytes([100, 101, 1, 1, 1, 1, 1]),  # 0001-01-01
                              bytes([120, 126, 2, 28, 24, 60, 60, 0, 0, 0, 0])]):  # timestamp
        write(out, "values", "date-%02d" % n, b"\x01" + date)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    with tempfile.TemporaryDirectory() as folder:
        for version in (13, 7):
            replies = record(version, folder)
            statement_seeds(out, replies, "fv%d" % version)
            call_seeds(out, replies, "fv%d" % version)
            if version == 13:
                tns_seeds(out, replies)
    value_seeds(out)
    out_of_step_seeds(out)


if __name__ == "__main__":
    main()
