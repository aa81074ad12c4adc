// npm oracledb for the client scripts of this folder; when it is not installed, prints
// NO-CLIENT (what the tests look for) and ends the script.
"use strict";

let oracledb;
try {
  oracledb = require("oracledb");
} catch (e) {
  console.log("NO-CLIENT");
  process.exit(0);
}

// The scripted server on 127.0.0.1 (SID ORCL) as the test account; `options` adds settings.
oracledb.connectScripted = (port, options = {}) =>
  oracledb.getConnection({
    user: "scott",
    password: "tiger",
    connectString: `(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=${port}))` +
      "(CONNECT_DATA=(SID=ORCL)))",
    connectTimeout: 5,
    ...options,
  });

module.exports = oracledb;
