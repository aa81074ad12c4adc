// Connects with npm oracledb (its pure-JavaScript thin mode) and prints the outcome, as
// oracledb_client.py does with python3-oracledb.
// Usage: node oracledb_client.js host port sid|service name [user password]
"use strict";

const oracledb = require("./oracledb_module.js");

async function main() {
  const [host, port, kind, name, user = "scott", password = "tiger"] = process.argv.slice(2);
  const target = kind === "sid" ? `(SID=${name})` : `(SERVICE_NAME=${name})`;
  const connection = await oracledb.getConnection({
    user,
    password,
    connectString: `(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=${host})(PORT=${port}))` +
      `(CONNECT_DATA=${target}))`,
    connectTimeout: 5,
  });
  console.log("CONNECTED", connection.oracleServerVersionString);
  await connection.close();
}

main().catch((e) => console.log("ERROR:", e.message));
