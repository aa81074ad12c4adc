#!/usr/bin/python3
# Connects with Debian's python3-oracledb (thin mode) and prints the outcome, so tests can
# put an independent client in front of our listener code.
# Usage: oracledb_client.py host port sid|service name [user password]
import sys

try:
    import oracledb
except ImportError:
    print("NO-CLIENT")
    sys.exit(0)

host, port, kind, name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
user, password = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else ("scott", "tiger")
if kind == "sid":
    dsn = oracledb.makedsn(host, port, sid=name)
else:
    dsn = oracledb.makedsn(host, port, service_name=name)
try:
    connection = oracledb.connect(user=user, password=password, dsn=dsn, tcp_connect_timeout=5)
    version = connection.version
    connection.close()
    print("CONNECTED", version)
except Exception as e:  # the text is what the test checks
    print("ERROR:", e)
