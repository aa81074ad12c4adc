#include "db/Schema.h"

#include "db/SqliteFile.h"

namespace db {

const QStringList& schemaStatements() {
    static const QStringList statements = {
        // Trading partners; stores are kind 'M'.
        QStringLiteral("CREATE TABLE IF NOT EXISTS 공통거래처마스터 (\n"
                       "  거래처코드 TEXT NOT NULL PRIMARY KEY CHECK (거래처코드 <> ''),\n"
                       "  거래처명   TEXT,\n"
                       "  거래처약명 TEXT,\n"
                       "  거래처구분 TEXT\n"
                       ")"),
        // Base codes. A code may repeat within a group: the reader takes the last one.
        QStringLiteral("CREATE TABLE IF NOT EXISTS 공통기초코드 (\n"
                       "  구분   TEXT NOT NULL,\n"
                       "  코드   TEXT NOT NULL,\n"
                       "  코드명 TEXT\n"
                       ")"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS 공통기초코드_구분 ON 공통기초코드 (구분, 코드)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS 공지사항 (\n"
                       "  공지번호 TEXT NOT NULL PRIMARY KEY,\n"
                       "  제목     TEXT,\n"
                       "  내용     TEXT,\n"
                       "  시작일   TEXT,\n"
                       "  종료일   TEXT\n"
                       ")"),
        // A notice's target stores. An empty store code is refused as the server's NOT NULL
        // would refuse it (it stores '' as NULL). The notice reference is checked at commit,
        // since the writers delete the notice row before its target rows.
        QStringLiteral("CREATE TABLE IF NOT EXISTS 공지사항확인 (\n"
                       "  매장코드 TEXT NOT NULL CHECK (매장코드 <> ''),\n"
                       "  공지번호 TEXT NOT NULL REFERENCES 공지사항 (공지번호)\n"
                       "           DEFERRABLE INITIALLY DEFERRED\n"
                       ")"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS 공지사항확인_공지번호 ON 공지사항확인 "
                       "(공지번호, 매장코드)"),
    };
    return statements;
}

void createSchema(const QString& path) {
    SqliteFile file(path, true);
    // WAL lets readers of other sessions go on while a registration writes.
    file.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    file.exec(QStringLiteral("BEGIN"));
    for (const QString& statement : schemaStatements())
        file.exec(statement);
    file.exec(QStringLiteral("COMMIT"));
}

}  // namespace db
