// Runs the tool's own statements through npm oracledb (its pure-JavaScript thin mode)
// against the scripted server and prints what came back, one line per step, for the test
// to check. Same steps and output as oracledb_statements.py.
// Usage: node oracledb_statements.js port
"use strict";

const oracledb = require("./oracledb_module.js");

const INSERT_NOTICE =
  "INSERT INTO 공지사항(    공지번호,    제목    ,    내용    ,    시작일  ,    종료일   " +
  ")VALUES(    :공지번호,    :제목    ,    :내용    ,    :시작일  ,    :종료일   )";
const INSERT_TARGET = "INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)";
const LIST = "SELECT 공지번호,제목,시작일,종료일 FROM 공지사항 order by 공지번호 Desc";
const DETAIL = "SELECT * FROM 공지사항 WHERE 공지번호 = :공지번호";
const TARGETS =
  "SELECT A.매장코드 매장코드, B.거래처약명 거래처약명 FROM 공지사항확인 A, 공통거래처마스터 B " +
  "WHERE B.거래처코드 = A.매장코드 AND A.공지번호 = :공지번호 AND B.거래처구분 = 'M' ORDER BY 1,2";
const NEXT =
  "SELECT NVL(MAX(공지번호), '00000000') 공지번호    FROM 공지사항                                  ";
const DELETE_NOTICE = "DELETE FROM 공지사항 WHERE 공지번호 = :공지번호";
const DELETE_TARGETS = "DELETE FROM 공지사항확인 WHERE 공지번호 = :공지번호";

function show(result) {
  return result.rows
    .map((row) => row.map((v) => (v === null ? "" : String(v))).join("|"))
    .join(" / ");
}

async function main() {
  const port = process.argv[2];
  const connection = await oracledb.getConnection({
    user: "scott",
    password: "tiger",
    connectString: `(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=${port}))` +
      "(CONNECT_DATA=(SID=ORCL)))",
    connectTimeout: 5,
  });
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
