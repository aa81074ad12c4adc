// Logs in with npm oracledb (its pure-JavaScript thin mode) to the scripted server and sends
// the calls whose layouts the test lays beside ours: a query with one bind read to the end
// (execute and fetches), its cursor closed, a delete with one bind (the close rides on it),
// commit, rollback, logoff. Same steps and output as oracledb_layout.py; given an INSERT
// and its binds after those, it runs it after the delete and prints the rows inserted.
// Usage: node oracledb_layout.js port query bind-name bind-value delete bind-name bind-value
//        [insert bind-name bind-value ...]
"use strict";

const oracledb = require("./oracledb_module.js");

async function main() {
  const [port, query, queryName, queryValue, del, deleteName, deleteValue, insert, ...rest] =
    process.argv.slice(2);
  // No statement cache: a finished statement's cursor is closed on the server, as our
  // driver does.
  const connection = await oracledb.connectScripted(port, { stmtCacheSize: 0 });
  const rows = await connection.execute(query, { [queryName]: queryValue });
  console.log("rows", rows.rows.length);
  const deleted = await connection.execute(del, { [deleteName]: deleteValue });
  console.log("deleted", deleted.rowsAffected);
  if (insert) {
    const binds = {};
    for (let i = 0; i + 1 < rest.length; i += 2) binds[rest[i]] = rest[i + 1];
    const inserted = await connection.execute(insert, binds);
    console.log("inserted", inserted.rowsAffected);
  }
  await connection.commit();
  await connection.rollback();
  await connection.close();
}

main().catch((e) => {
  console.log("ERROR:", e.message);
});
