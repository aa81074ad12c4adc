#!/usr/bin/python3
# Runs the tool's own statements through Debian's python3-oracledb (thin mode) against the
# scripted server and prints what came back, one line per step, for the test to check.
# Usage: oracledb_statements.py port
import sys

try:
    import oracledb
except ImportError:
    print("NO-CLIENT")
    sys.exit(0)

INSERT_NOTICE = ("INSERT INTO 공지사항(    공지번호,    제목    ,    내용    ,    시작일  ,    종료일   "
                 ")VALUES(    :공지번호,    :제목    ,    :내용    ,    :시작일  ,    :종료일   )")
INSERT_TARGET = "INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)"
LIST = "SELECT 공지번호,제목,시작일,종료일 FROM 공지사항 order by 공지번호 Desc"
DETAIL = "SELECT * FROM 공지사항 WHERE 공지번호 = :공지번호"
TARGETS = ("SELECT A.매장코드 매장코드, B.거래처약명 거래처약명 FROM 공지사항확인 A, 공통거래처마스터 B "
           "WHERE B.거래처코드 = A.매장코드 AND A.공지번호 = :공지번호 AND B.거래처구분 = 'M' ORDER BY 1,2")
NEXT = "SELECT NVL(MAX(공지번호), '00000000') 공지번호    FROM 공지사항                                  "
DELETE_NOTICE = "DELETE FROM 공지사항 WHERE 공지번호 = :공지번호"
DELETE_TARGETS = "DELETE FROM 공지사항확인 WHERE 공지번호 = :공지번호"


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
