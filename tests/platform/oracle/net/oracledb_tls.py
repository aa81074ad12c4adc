#!/usr/bin/python3
# Connects to the scripted server behind TLS with Debian's python3-oracledb (thin mode),
# trusting the authority in the wallet folder given, runs one query and prints the outcome.
# Usage: oracledb_tls.py port wallet_folder
import sys

try:
    import oracledb
except ImportError:
    print("NO-CLIENT")
    sys.exit(0)

try:
    connection = oracledb.connect(user="scott", password="tiger",
                                  dsn="tcps://127.0.0.1:%d/orcl" % int(sys.argv[1]),
                                  wallet_location=sys.argv[2], tcp_connect_timeout=5)
    cursor = connection.cursor()
    cursor.execute("SELECT 1 FROM dual")
    print("CONNECTED", cursor.fetchone()[0])
    connection.close()
except Exception as e:  # the text is what the test checks
    print("ERROR:", e)
