/*
 * Builds a fresh database for each test on one of three engines, writes the settings file the
 * window reads, and gives tests direct SQL access and mouse helpers for the window's lists. SetUp
 * makes a temporary directory and the schema: a SQLite file, or a started PostgreSQL server. For
 * the Oracle engine it also starts the scripted server over that same file. It then writes the
 * settings file named by NOTICES_CONFIG, so open() must come after SetUp. exec and rows go through
 * pg_ while a PostgreSQL server runs, and otherwise open the SQLite file afresh on each call.
 * TearDown destroys the window before the servers, then deletes the directory.
 */
#include "NoticeFixture.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTest>
#include <memory>

#include "db/Schema.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"
#include "support/FaultServer.h"
#include "support/OracleServer.h"
#include "support/PgServer.h"
#include "support/TestApp.h"

namespace {

// With NOTICES_TEST_DRIVER=wire the window reaches the same database over the network,
// through the scripted Oracle-protocol server running the statements on it.
std::unique_ptr<OracleServer> wireServer;

QString startWireServer(const QString& dbPath) {
    const QString password = QStringLiteral("wire-test");
    wireServer = std::make_unique<OracleServer>(
        QStringList{QStringLiteral("--db"), dbPath, QStringLiteral("--user"),
                    QStringLiteral("tester"), QStringLiteral("--password"), password});
    if (wireServer->port() == 0)
        return {};
    // The password is exported for the window only once the server is known to be up.
    qputenv("NOTICES_MAIN_PASSWORD", password.toUtf8());
    return QStringLiteral("127.0.0.1:%1:ORCL").arg(wireServer->port());
}

}  // namespace

NoticeFixture::NoticeFixture() = default;
NoticeFixture::~NoticeFixture() = default;

// The variable's raw bytes are compared exactly, so an unset variable or any other value gives
// SQLite. Subclasses override this, which is why SetUp calls it instead of reading the variable
// itself.
TestEngine NoticeFixture::engine() const {
    const QByteArray driver = qgetenv("NOTICES_TEST_DRIVER");
    if (driver == "wire")
        return TestEngine::Oracle;
    if (driver == "pg")
        return TestEngine::Postgres;
    return TestEngine::Sqlite;
}

void NoticeFixture::SetUp() {
    dir_ = makeTempDir("notices");
    dbPath_ = QDir(dir_).filePath("notices.db");
    // For the embedded engine the file path is the server address; the other branches replace it.
    QString server = dbPath_;
    if (engine() == TestEngine::Postgres) {
        pg_ = std::make_unique<PgServer>();
        ASSERT_NE(pg_->port(), 0) << "the PostgreSQL server did not start";
        // createSchema returns an error text, empty on success, so the assertion shows the
        // server's message.
        ASSERT_EQ(pg_->createSchema(), QString());
        qputenv("NOTICES_MAIN_PASSWORD", PgServer::kPassword);
        server = pg_->url();
    } else {
        // The Oracle engine also takes this branch, because its scripted server runs the
        // statements on this same file, which needs the schema first.
        db::createSchema(dbPath_);
    }
    if (engine() == TestEngine::Oracle) {
        server = startWireServer(dbPath_);
        ASSERT_FALSE(server.isEmpty()) << "the scripted Oracle server did not start";
    }
    // This must be exported before setServer, which reads the path back from the environment.
    qputenv("NOTICES_CONFIG", QDir(dir_).filePath("notices.ini").toUtf8());
    // Subclasses fill extraSettings_ before calling SetUp (PgWindow uses CallTimeout=2). The added
    // newline ends its last line, and with nothing set it adds only a blank line.
    setServer(server, extraSettings_ + QLatin1Char('\n'));
}

// Truncates and rewrites the whole file, so a later call such as pointAt replaces the server
// instead of adding a second [main] section. extraLines is appended verbatim and must end its own
// lines.
void NoticeFixture::setServer(const QString& server, const QString& extraLines) {
    QFile f(qEnvironmentVariable("NOTICES_CONFIG"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(
        (QStringLiteral("[main]\nServer=%1\nUsername=tester\n").arg(server) + extraLines).toUtf8());
}

// The window goes first so it drops its connections while the servers still run. Resetting an
// unstarted server is a no-op, and removing the directory deletes both the database and the
// settings.
void NoticeFixture::TearDown() {
    form_.reset();
    wireServer.reset();
    pg_.reset();
    QDir(dir_).removeRecursively();
}

namespace {

// Over the wire the scripted server writes the same file and may still be ending a session
// the window gave up on: the tests' own reads and writes wait for its lock. The bound only
// turns a lock never released into a failure.
void waitForLocks(sqlite3* db) {
    // The value is in milliseconds: SQLite retries a locked database for up to 30 seconds instead
    // of returning SQLITE_BUSY at once.
    sqlite3_busy_timeout(db, 30000);
}

}  // namespace

// A new SQLite connection is opened for each call, so the test holds no handle while the window
// works. sqlite3_exec runs every statement in the string, in order.
void NoticeFixture::exec(const QString& sql) {
    if (pg_) {
        ASSERT_EQ(pg_->exec(sql), QString()) << sql.toStdString();
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath_.toUtf8().constData(), &db), SQLITE_OK);
    waitForLocks(db);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free releases err.
    const QString message = err ? QString::fromUtf8(err) : QString();
    sqlite3_free(err);
    // The handle is closed before the assertion, because a failed assertion returns from the
    // function.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message.toStdString();
}

// Each row becomes its columns joined by "|", with SQL NULL shown as <null>; a row ('00000001',
// NULL) gives "00000001|<null>". A statement that fails to prepare records a non-fatal failure and
// returns an empty list.
QStringList NoticeFixture::rows(const QString& sql) {
    if (pg_)
        return pg_->rows(sql);
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_open(dbPath_.toUtf8().constData(), &db);
    waitForLocks(db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* text = sqlite3_column_text(st, i);
                cols << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : "<null>");
            }
            out << cols.join('|');
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
    }
    // Finalizing a null statement, as happens when prepare failed, does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Returns the first column of the first row as an integer, giving 0 for no rows or for non-numeric
// text.
int NoticeFixture::count(const QString& sql) {
    return rows(sql).value(0).toInt();
}

void NoticeFixture::addStore(const QString& code, const QString& name, const QString& shortName,
                             const QString& kind) {
    exec(QStringLiteral("INSERT INTO 공통거래처마스터(거래처코드,거래처명,거래처약명,거래처구분) "
                        "VALUES('%1','%2','%3','%4')")
             .arg(code, name, shortName, kind));
}

// Adds one notice row, then one 공지사항확인 row per store code in the given order. The codes need not
// exist in the store table (the tests use GONE), and an empty list adds only the notice.
void NoticeFixture::addNotice(const QString& number, const QString& title, const QString& body,
                              const QString& start, const QString& end, const QStringList& stores) {
    exec(QStringLiteral("INSERT INTO 공지사항(공지번호,제목,내용,시작일,종료일) "
                        "VALUES('%1','%2','%3','%4','%5')")
             .arg(number, title, body, start, end));
    for (const QString& s : stores) {
        exec(QStringLiteral("INSERT INTO 공지사항확인(매장코드,공지번호) VALUES('%1','%2')")
                 .arg(s, number));
    }
}

// Uses the same account arguments as startWireServer, followed by extra. The caller owns the
// returned server, so the line stays up only while that pointer lives.
std::unique_ptr<FaultServer> NoticeFixture::startFaultLine(const QString& password,
                                                           const QStringList& extra) {
    auto line = std::make_unique<FaultServer>(
        QStringList{QStringLiteral("--db"), dbPath_, QStringLiteral("--user"),
                    QStringLiteral("tester"), QStringLiteral("--password"), password} +
        extra);
    qputenv("NOTICES_MAIN_PASSWORD", password.toUtf8());
    return line;
}

// Drops extraSettings_ and keeps only the call limit; for example 5 writes CallTimeout=5. It must
// be called before open(), since the window reads the file then.
void NoticeFixture::pointAt(const FaultServer& line, int callTimeoutSeconds) {
    setServer(line.address(), QStringLiteral("CallTimeout=%1\n").arg(callTimeoutSeconds));
}

// Any earlier window is destroyed. processEvents lets the work queued by showing run before the
// test acts.
TForm2* NoticeFixture::open() {
    form_ = std::make_unique<TForm2>(nullptr);
    form_->Show();
    QCoreApplication::processEvents();
    return form_.get();
}

// Starts at row 1 to skip the caption row. A row whose cells are all empty gives "|" for 2 columns
// and "|||" for 4.
QStringList NoticeFixture::gridRows(TStringGrid* grid, int cols) {
    QStringList out;
    for (int row = 1; row < grid->RowCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < cols; ++c)
            cells << grid->Cells(c, row);
        out << cells.join('|');
    }
    return out;
}

void NoticeFixture::clickRow(TStringGrid* grid, int row) {
    // Clicks the centre of the row's first cell, in viewport coordinates. An empty rectangle means
    // the row is absent or scrolled out, and the fatal assertion returns before any click.
    const QRect r = grid->CellRect(0, row);
    ASSERT_FALSE(r.isEmpty()) << "row " << row << " not visible";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

void NoticeFixture::doubleClickRow(TStringGrid* grid, int row) {
    const QRect r = grid->CellRect(0, row);
    ASSERT_FALSE(r.isEmpty()) << "row " << row << " not visible";
    // As the system delivers a double-click: press, release, double-click, release.
    QWidget* vp = grid->viewport();
    const QPoint pos = r.center();
    QTest::mousePress(vp, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, pos);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, vp->mapToGlobal(pos), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &dbl);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, pos);
}

// Item 0 of RadioGroup1 is new mode. Rows are double-clicked in the order given, each row number
// read against XStrGrid2 as it stands at that click.
void NoticeFixture::fillNewNotice(TForm2* f, const QString& title, const QString& body,
                                  const QList<int>& storeRows) {
    f->RadioGroup1->ClickItem(0);
    f->Edit1->SetText(title);
    f->memo1->SetText(body);
    for (int row : storeRows)
        doubleClickRow(f->XStrGrid2, row);
}
