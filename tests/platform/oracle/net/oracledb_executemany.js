// Array execution through npm oracledb (its pure-JavaScript thin mode) against the scripted
// server; same steps and output as oracledb_executemany.py.
// Usage: node oracledb_executemany.js port first count
"use strict";

const oracledb = require("./oracledb_module.js");

const INSERT = "INSERT INTO 배열(순번, 매장코드, 공지번호) VALUES(:순번, :매장코드, :공지번호)";
const SELECT = "SELECT 순번, 매장코드, 공지번호 FROM 배열 ORDER BY 순번";

function rows(first, count) {
  const out = [];
  for (let i = first; i < first + count; i++) {
    out.push({
      순번: String(i).padStart(6, "0"),
      매장코드: i % 10 === 0 ? null : `매장${i}`,
      공지번호: "00000042",
    });
  }
  return out;
}

function show(result) {
  return result.rows
    .map((row) => row.map((v) => (v === null ? "" : String(v))).join("|"))
    .join(" / ");
}

const bindDefs = {
  순번: { type: oracledb.STRING, maxSize: 20 },
  매장코드: { type: oracledb.STRING, maxSize: 40 },
  공지번호: { type: oracledb.STRING, maxSize: 20 },
};

async function main() {
  const [port, first, count] = process.argv.slice(2).map(Number);
  const connection = await oracledb.connectScripted(port);
  console.log("read", show(await connection.execute(SELECT)));
  const r = await connection.executeMany(INSERT, rows(first, count), { bindDefs });
  console.log("inserted", r.rowsAffected);
  await connection.commit();
  const failing = rows(first + count, 5);
  failing[2].순번 = String(first).padStart(6, "0"); // already there
  try {
    await connection.executeMany(INSERT, failing, { bindDefs });
    console.log("failing row accepted");
  } catch (e) {
    console.log("refused", e.message.split(":")[0]);
  }
  await connection.rollback();
  console.log("count", show(await connection.execute("SELECT count(*) FROM 배열")));
  await connection.close();
}

main().catch((e) => {
  console.log("ERROR:", e.message);
});
