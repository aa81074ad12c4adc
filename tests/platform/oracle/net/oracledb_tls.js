// Connects to the scripted server behind TLS with npm oracledb (its pure-JavaScript thin
// mode), trusting the authorities of NODE_EXTRA_CA_CERTS, runs one query and prints the
// outcome, as oracledb_tls.py does.
// Usage: NODE_EXTRA_CA_CERTS=ca.pem node oracledb_tls.js port
"use strict";

const oracledb = require("./oracledb_module.js");

async function main() {
  const connection = await oracledb.getConnection({
    user: "scott",
    password: "tiger",
    connectString: `tcps://127.0.0.1:${process.argv[2]}/orcl`,
    connectTimeout: 5,
  });
  const result = await connection.execute("SELECT 1 FROM dual");
  console.log("CONNECTED", result.rows[0][0]);
  await connection.close();
}

main().catch((e) => console.log("ERROR:", e.message.replace(/\n/g, " ")));
