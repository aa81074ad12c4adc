#!/usr/bin/python3
# Runs the tool's own statements through Debian's python3-oracledb (thin mode) against the
# scripted server and prints what came back, one line per step, for the test to check.
# Usage: oracledb_statements.py port statements.json
import json
import sys

try:
    import oracledb
except ImportError:
    print("NO-CLIENT")
    sys.exit(0)

# The main window's statements, as the test hands them over (its named statements).
with open(sys.argv[2], encoding="utf-8") as f:
    SQL = json.load(f)
INSERT_NOTICE = SQL["insert_notice"]
INSERT_TARGET = SQL["insert_target"]
LIST = SQL["notice_list"]
DETAIL = SQL["notice"]
TARGETS = SQL["targets"]
NEXT = SQL["next_number"]
DELETE_NOTICE = SQL["delete_notice"]
DELETE_TARGETS = SQL["delete_targets"]


def show(cursor):
    return " / ".join("|".join("" if v is None else str(v) for v in row) for row in cursor.fetchall())


try:
    dsn = oracledb.makedsn("127.0.0.1", int(sys.argv[1]), sid="ORCL")
    connection = oracledb.connect(user="scott", password="tiger", dsn=dsn, tcp_connect_timeout=5)
    cursor = connection.cursor()
    cursor.execute(NEXT)
    print("next", show(cursor))
    cursor.execute(INSERT_NOTICE, 공지번호="00000002", 제목="두번째 공지", 내용="매장 점검 안내\n내일 10시",
                   시작일="20261216", 종료일="20261231")
    print("inserted", cursor.rowcount)
    for store in ("M001", "M002"):
        cursor.execute(INSERT_TARGET, 매장코드=store, 공지번호="00000002")
    connection.commit()
    cursor.execute(LIST)
    print("list", show(cursor))
    cursor.execute(DETAIL, 공지번호="00000002")
    print("detail", show(cursor))
    cursor.execute(TARGETS, 공지번호="00000002")
    print("targets", show(cursor))
    cursor.execute(DELETE_TARGETS, 공지번호="00000001")
    print("deleted targets", cursor.rowcount)
    cursor.execute(DELETE_NOTICE, 공지번호="00000001")
    print("deleted", cursor.rowcount)
    connection.rollback()
    cursor.execute(LIST)
    print("after rollback", show(cursor))
    cursor.execute(DELETE_NOTICE, 공지번호="00000001")
    connection.commit()
    cursor.execute(LIST)
    print("after commit", show(cursor))
    connection.close()
except Exception as e:  # the text is what the test checks
    print("ERROR:", e)
