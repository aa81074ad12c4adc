#!/usr/bin/python3
# Array execution through Debian's python3-oracledb (thin mode) against the scripted server:
# prints the rows already in the table, writes rows with executemany and commits, then
# tries an executemany whose middle row fails and rolls it back. One line per step.
# Usage: oracledb_executemany.py port first count
import sys

try:
    import oracledb
except ImportError:
    print("NO-CLIENT")
    sys.exit(0)

INSERT = "INSERT INTO 배열(순번, 매장코드, 공지번호) VALUES(:순번, :매장코드, :공지번호)"
SELECT = "SELECT 순번, 매장코드, 공지번호 FROM 배열 ORDER BY 순번"


def rows(first, count):
    # Korean codes, a blank (None) code every tenth row, the same number throughout.
    return [{"순번": "%06d" % i, "매장코드": None if i % 10 == 0 else "매장%d" % i,
             "공지번호": "00000042"} for i in range(first, first + count)]


def show(cursor):
    return " / ".join("|".join("" if v is None else str(v) for v in row) for row in cursor.fetchall())


try:
    port, first, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    dsn = oracledb.makedsn("127.0.0.1", port, sid="ORCL")
    connection = oracledb.connect(user="scott", password="tiger", dsn=dsn, tcp_connect_timeout=5)
    cursor = connection.cursor()
    cursor.execute(SELECT)
    print("read", show(cursor))
    cursor.executemany(INSERT, rows(first, count))
    print("inserted", cursor.rowcount)
    connection.commit()
    failing = rows(first + count, 5)
    failing[2]["순번"] = "%06d" % first  # already there
    try:
        cursor.executemany(INSERT, failing)
        print("failing row accepted")
    except oracledb.DatabaseError as e:
        print("refused", str(e).split(":")[0])
    connection.rollback()
    cursor.execute("SELECT count(*) FROM 배열")
    print("count", show(cursor))
    connection.close()
except Exception as e:  # the text is what the test checks
    print("ERROR:", e)
