/*
 * Builds the demo rows once as a list of INSERTs with named placeholders and their values, then
 * feeds that list to either an SQLite file or a server connection. demoInserts() yields the stores
 * first, then the other partners, then the base codes. The SQLite loader expects the tables to
 * exist and binds by position. The connection loader creates missing tables itself and binds by
 * the placeholder names it parses from each statement.
 */
#include "db/DemoData.h"

#include <QStringList>

#include "db/Schema.h"
#include "db/SqliteFile.h"
#include "platform/oracle/driver/StatementText.h"

namespace db {

namespace {

// Store towns; each becomes "행복마트 <town>점" with the short name "<town>점".
const char* const kTowns[] = {
    "강남",   "역삼", "삼성", "잠실", "송파", "서초",   "방배",   "신촌",   "홍대",
    "합정",   "마포", "용산", "종로", "명동", "을지로", "동대문", "성수",   "건대",
    "왕십리", "노원", "수유", "미아", "은평", "연신내", "목동",   "영등포", "여의도",
    "구로",   "신림", "사당", "분당", "일산", "수원",   "인천",   "부천",   "안양"};

// One partner row; the four fields go in the order of the INSERT's placeholders.
struct Partner {
    const char* code;
    const char* name;
    const char* shortName;
    const char* kind;
};

// Partners of other kinds, which the store lists must leave out.
const Partner kOtherPartners[] = {
    {"S0001", "(주)한빛식품", "한빛식품", "S"}, {"S0002", "대한음료(주)", "대한음료", "S"},
    {"S0003", "푸른농산", "푸른농산", "S"},     {"C0001", "서울물류센터", "서울물류", "C"},
    {"C0002", "경기물류센터", "경기물류", "C"}, {"H0001", "행복마트 본사", "본사", "H"},
};

}  // namespace

// Matches the 36 kind-'M' rows demoInserts() makes, one per town.
int demoStoreCount() {
    return static_cast<int>(std::size(kTowns));
}

std::vector<DemoInsert> demoInserts(const DemoDataOptions& options) {
    std::vector<DemoInsert> out;
    const QString insertPartner = QStringLiteral(
        "INSERT INTO 공통거래처마스터 (거래처코드, 거래처명, 거래처약명, 거래처구분) "
        "VALUES (:코드, :이름, :약명, :구분)");
    int number = 1;
    for (const char* town : kTowns) {
        const QString name = QString::fromUtf8(town);
        // A width of 4 padded with '0' in base 10: the first town gets M0001 and the 36th gets
        // M0036.
        const QString code = QStringLiteral("M%1").arg(number++, 4, 10, QLatin1Char('0'));
        out.push_back({insertPartner,
                       {code, QStringLiteral("행복마트 %1점").arg(name),
                        QStringLiteral("%1점").arg(name), QStringLiteral("M")}});
    }
    for (const Partner& p : kOtherPartners) {
        out.push_back({insertPartner,
                       {QString::fromUtf8(p.code), QString::fromUtf8(p.name),
                        QString::fromUtf8(p.shortName), QString::fromUtf8(p.kind)}});
    }
    const QString insertCode = QStringLiteral(
        "INSERT INTO 공통기초코드 (구분, 코드, 코드명) VALUES (:구분, :코드, :코드명)");
    // A few codes of other groups, so the update check's filter has something to skip.
    out.push_back(
        {insertCode, {QStringLiteral("BK"), QStringLiteral("001"), QStringLiteral("국민은행")}});
    out.push_back(
        {insertCode, {QStringLiteral("BK"), QStringLiteral("002"), QStringLiteral("신한은행")}});
    out.push_back(
        {insertCode, {QStringLiteral("PY"), QStringLiteral("01"), QStringLiteral("현금")}});
    // Without a location, group FT gets no row at all.
    if (!options.updateLocation.isEmpty())
        out.push_back(
            {insertCode, {QStringLiteral("FT"), QStringLiteral("FTP2"), options.updateLocation}});
    return out;
}

// Opens without creating, so the file and its tables must already exist. An exception from exec()
// skips COMMIT, and closing the file then drops the open transaction, leaving no partial demo
// data.
void loadDemoData(const QString& path, const DemoDataOptions& options) {
    SqliteFile file(path, false);
    file.exec(QStringLiteral("BEGIN"));
    // SQLite numbers named placeholders in order, so the values bind by position.
    for (const DemoInsert& insert : demoInserts(options))
        file.exec(insert.sql, insert.values);
    file.exec(QStringLiteral("COMMIT"));
}

void loadDemoData(OraConnection& connection, const DemoDataOptions& options) {
    // These are CREATE ... IF NOT EXISTS statements, so existing tables are kept.
    for (const QString& statement : schemaStatements())
        connection.execute(statement, {}, false);
    for (const DemoInsert& insert : demoInserts(options)) {
        // Names and values pair by index; value(i) gives an empty string for a placeholder that
        // has no value.
        const QStringList names = oraPlaceholders(insert.sql).names;
        std::vector<OraBind> binds;
        for (qsizetype i = 0; i < names.size(); ++i)
            binds.push_back({names[i], insert.values.value(i)});
        connection.execute(insert.sql, binds, false);
    }
    connection.commit();
}

}  // namespace db
