/*
 * Implements the array-test fixture and its row helpers. SetUp puts an empty database file and a
 * capture path in a fresh temporary directory, opens the embedded SQLite connection on the file
 * and creates the 배열 table. startServer launches the scripted server on the same file on its first
 * call, and TearDown releases the server and the connection before removing the directory.
 * scriptRows, shown and columnsOf describe one set of rows in three forms: as the client scripts
 * write them, as embeddedRows prints them, and as executeArray binds them.
 */
#include "ArrayFixture.h"

#include <QDir>
#include <QFile>

#include "platform/oracle/SqliteDriver.h"
#include "support/OraRows.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

void ArrayFixture::SetUp() {
    dir_ = makeTempDir(QStringLiteral("ora_array"));
    db_ = dir_ + QStringLiteral("/array.db");
    capture_ = dir_ + QStringLiteral("/calls.hex");
    // The file must exist before the connection opens it, and the table is created before any test
    // or server touches it.
    writeFile(db_, {});  // an empty database file
    embedded_ = openSqliteConnection(db_);
    embeddedExec(QString::fromUtf8(kArrayTable));
}

// The server and the connection are released before the directory is removed; setting
// NOTICES_KEEP_TEMP keeps the directory.
void ArrayFixture::TearDown() {
    server_.reset();
    embedded_.reset();
    if (!qEnvironmentVariableIsSet("NOTICES_KEEP_TEMP"))
        QDir(dir_).removeRecursively();
}

QStringList ArrayFixture::embeddedRows(const QString& sql) {
    return oraRows(*embedded_, sql, QStringLiteral("<null>"));
}

void ArrayFixture::embeddedExec(const QString& sql) {
    embedded_->execute(sql, {}, true);
}

QString ArrayFixture::startServer(const QStringList& extra) {
    // Later calls reuse the running server, so extra arguments only take effect on the first call.
    if (!server_) {
        server_ = std::make_unique<OracleServer>(
            QStringList{QStringLiteral("--db"), db_, QStringLiteral("--capture"), capture_} +
            extra);
        EXPECT_GT(server_->port(), 0);
    }
    return QStringLiteral("127.0.0.1:%1:ORCL").arg(server_->port());
}

// Each line of the capture holds one call; a line counts if it contains the hex form of the
// marker's UTF-8 bytes, and a missing capture file counts as 0.
int ArrayFixture::callsHolding(const QString& marker) const {
    QFile f(capture_);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray hex = marker.toUtf8().toHex();
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        n += line.contains(hex) ? 1 : 0;
    return n;
}

std::vector<ArrayRow> scriptRows(int first, int count) {
    std::vector<ArrayRow> rows;
    for (int i = first; i < first + count; ++i) {
        // The key is zero-padded to 6 digits, so i = 7 gives "000007", and text order matches list
        // order; every i divisible by 10 gets a NULL store.
        rows.push_back({QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')),
                        i % 10 == 0 ? QString() : QStringLiteral("매장%1").arg(i),
                        QStringLiteral("00000042")});
    }
    return rows;
}

QStringList shown(const std::vector<ArrayRow>& rows) {
    QStringList out;
    for (const ArrayRow& r : rows) {
        // An empty store is shown as <null>, as embeddedRows prints NULL.
        out << QStringList{r.no, r.store.isEmpty() ? QStringLiteral("<null>") : r.store, r.notice}
                   .join(QLatin1Char('|'));
    }
    return out;
}

std::vector<OraBindColumn> columnsOf(const std::vector<ArrayRow>& rows) {
    std::vector<OraBindColumn> columns{{QStringLiteral("순번"), {}},
                                       {QStringLiteral("매장코드"), {}},
                                       {QStringLiteral("공지번호"), {}}};
    for (const ArrayRow& r : rows) {
        columns[0].values.emplace_back(r.no);
        // The columns are in kArrayInsert's order with one value per row each; an empty store
        // becomes nullopt so that it binds NULL.
        columns[1].values.push_back(r.store.isEmpty() ? std::nullopt
                                                      : std::optional<QString>(r.store));
        columns[2].values.emplace_back(r.notice);
    }
    return columns;
}
