// npm oracledb for the client scripts of this folder; when it is not installed, prints
// NO-CLIENT (what the tests look for) and ends the script.
"use strict";

try {
  module.exports = require("oracledb");
} catch (e) {
  console.log("NO-CLIENT");
  process.exit(0);
}
