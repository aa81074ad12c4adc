/*
 * Sets up the benchmark database straight through SQLite. `check` ends the process on any result
 * code other than OK, DONE or ROW, so every call site can skip its own error handling.
 * `fillDatabase` builds the schema, then makes all its inserts inside one transaction, running
 * each prepared statement again and again through bind, step and reset. `noticeNumber` and
 * `storeCode` pad their index with zeros. `prepareWindowEnvironment` only sets environment
 * variables.
 */
#include "BenchData.h"

#include <cstdio>
#include <cstdlib>

#include "db/Schema.h"

namespace benchdata {

void check(int rc, sqlite3* db) {
    // DONE and ROW count as success, so the results of `sqlite3_step` can be passed here as well;
    // on failure the process exits with status 1.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

QByteArray noticeNumber(int i) {
    // Pads the number to 8 digits with zeros, so 42 becomes "00000042"; an index with more than 8
    // digits is written out in full, not cut.
    return QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')).toUtf8();
}

QByteArray storeCode(int i) {
    return QStringLiteral("M%1").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
}

void fillDatabase(const QString& path, int notices, int stores, int targets) {
    db::createSchema(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    // A single transaction covers every insert, up to the COMMIT at the end, instead of one per
    // row.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    check(
        sqlite3_prepare_v2(db, "INSERT INTO 공지사항 VALUES (?, ?, '본문', '20261201', '20261231')",
                           -1, &st, nullptr),
        db);
    for (int i = 1; i <= notices; ++i) {
        const QByteArray no = noticeNumber(i);
        const QByteArray title =
            QStringLiteral("매장 공지 %1번: 영업시간 변경 안내").arg(i).toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, because `no` and `title`
        // are destroyed at the end of each loop pass.
        sqlite3_bind_text(st, 1, no.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, title.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        // Resetting lets the same statement run again with new bindings on the next pass.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO 공통거래처마스터(거래처코드,거래처명,거래처약명,거래처구분) "
              "VALUES (?, ?, ?, 'M')",
              -1, &st, nullptr),
          db);
    // Every target row names notice 00000001, so with targets = 3 the stores M00001 to M00003
    // become its targets; if targets is larger than stores, only stores rows are added.
    sqlite3_stmt* target = nullptr;
    check(
        sqlite3_prepare_v2(db, "INSERT INTO 공지사항확인(매장코드,공지번호) VALUES (?, '00000001')",
                           -1, &target, nullptr),
        db);
    for (int i = 1; i <= stores; ++i) {
        const QByteArray code = storeCode(i);
        const QByteArray name = QStringLiteral("행복마트 %1호점").arg(i).toUtf8();
        sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, name.constData(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
        if (i <= targets) {
            sqlite3_bind_text(target, 1, code.constData(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(target), db);
            sqlite3_reset(target);
        }
    }
    sqlite3_finalize(st);
    sqlite3_finalize(target);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void prepareWindowEnvironment() {
    // A platform that is already chosen is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("NOTICES_NO_KEYRING", "1");
}

}  // namespace benchdata
