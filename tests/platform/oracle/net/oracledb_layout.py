#!/usr/bin/python3
# Logs in with Debian's python3-oracledb (thin mode) to the scripted server and sends the
# calls whose layouts the test lays beside ours: a query with one bind read to the end
# (execute and fetches), its cursor closed, a delete with one bind (the close rides on it),
# commit, rollback, logoff. Prints what came back, one line per step.
# Usage: oracledb_layout.py port query bind-name bind-value delete bind-name bind-value
import sys

try:
    import oracledb
except ImportError:
    print("NO-CLIENT")
    sys.exit(0)

try:
    port, query, query_name, query_value, delete, delete_name, delete_value = sys.argv[1:8]
    dsn = oracledb.makedsn("127.0.0.1", int(port), sid="ORCL")
    # No statement cache: a closed cursor is closed on the server, as our driver does.
    connection = oracledb.connect(user="scott", password="tiger", dsn=dsn, tcp_connect_timeout=5,
                                  stmtcachesize=0)
    cursor = connection.cursor()
    cursor.execute(query, {query_name: query_value})
    print("rows", len(cursor.fetchall()))
    cursor.close()
    cursor = connection.cursor()
    cursor.execute(delete, {delete_name: delete_value})
    print("deleted", cursor.rowcount)
    connection.commit()
    connection.rollback()
    connection.close()
except Exception as e:  # the text is what the test shows
    print("ERROR:", e)
