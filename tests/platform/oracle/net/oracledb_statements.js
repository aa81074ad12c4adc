// Runs the tool's own statements through npm oracledb (its pure-JavaScript thin mode)
// against the scripted server and prints what came back, one line per step, for the test
// to check. Same steps and output as oracledb_statements.py.
// Usage: node oracledb_statements.js port statements.json
"use strict";

const oracledb = require("./oracledb_module.js");

// The main window's statements, as the test hands them over (its named statements).
const SQL = JSON.parse(require("fs").readFileSync(process.argv[3], "utf8"));
const INSERT_NOTICE = SQL.insert_notice;
const INSERT_TARGET = SQL.insert_target;
const LIST = SQL.notice_list;
const DETAIL = SQL.notice;
const TARGETS = SQL.targets;
const NEXT = SQL.next_number;
const DELETE_NOTICE = SQL.delete_notice;
const DELETE_TARGETS = SQL.delete_targets;

function show(result) {
  return result.rows
    .map((row) => row.map((v) => (v === null ? "" : String(v))).join("|"))
    .join(" / ");
}

async function main() {
  const port = process.argv[2];
  const connection = await oracledb.connectScripted(port);
  let r = await connection.execute(NEXT);
  console.log("next", show(r));
  r = await connection.execute(INSERT_NOTICE, {
    공지번호: "00000002",
    제목: "두번째 공지",
    내용: "매장 점검 안내\n내일 10시",
    시작일: "20261216",
    종료일: "20261231",
  });
  console.log("inserted", r.rowsAffected);
  for (const store of ["M001", "M002"])
    await connection.execute(INSERT_TARGET, { 매장코드: store, 공지번호: "00000002" });
  await connection.commit();
  console.log("list", show(await connection.execute(LIST)));
  console.log("detail", show(await connection.execute(DETAIL, { 공지번호: "00000002" })));
  console.log("targets", show(await connection.execute(TARGETS, { 공지번호: "00000002" })));
  r = await connection.execute(DELETE_TARGETS, { 공지번호: "00000001" });
  console.log("deleted targets", r.rowsAffected);
  r = await connection.execute(DELETE_NOTICE, { 공지번호: "00000001" });
  console.log("deleted", r.rowsAffected);
  await connection.rollback();
  console.log("after rollback", show(await connection.execute(LIST)));
  await connection.execute(DELETE_NOTICE, { 공지번호: "00000001" });
  await connection.commit();
  console.log("after commit", show(await connection.execute(LIST)));
  await connection.close();
}

main().catch((e) => {
  console.log("ERROR:", e.message);
});
