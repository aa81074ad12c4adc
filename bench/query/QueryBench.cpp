// Fetching and inserting through TOraQuery against the raw SQLite C API on the same file,
// in the same run; the ratios at the end are what matters, not the absolute times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>

#include "db/Schema.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/Ora.h"

namespace {

constexpr int kRows = 100000;
constexpr int kInserts = 10000;
QString g_path;

// The main window's own statements.
const QByteArray kListSql = NoticeSql::NoticeList.toUtf8();
const QByteArray kTargetSql = NoticeSql::InsertTarget.toUtf8();

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

void fillDatabase() {
    db::createSchema(g_path);
    sqlite3* db = nullptr;
    check(sqlite3_open(g_path.toUtf8().constData(), &db), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO 공지사항 VALUES (?, ?, ?, ?, ?)", -1, &stmt, nullptr),
          db);
    for (int i = 1; i <= kRows; ++i) {
        const QByteArray no = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')).toUtf8();
        const QByteArray title =
            QStringLiteral("매장 공지 %1번: 영업시간 변경 안내").arg(i).toUtf8();
        sqlite3_bind_text(stmt, 1, no.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, title.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, "본문", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, "20240301", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 5, "20240331", -1, SQLITE_STATIC);
        check(sqlite3_step(stmt), db);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// Baseline: the same rows through sqlite3_step, each value turned into a QString.
void BM_RawFetchText(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(g_path.toUtf8().constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, kListSql.constData(), -1, &stmt, nullptr), db);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < 4; ++c) {
                QString v =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                      sqlite3_column_bytes(stmt, c));
                benchmark::DoNotOptimize(v);
            }
            ++rows;
        }
        sqlite3_reset(stmt);
        if (rows != kRows)
            state.SkipWithError("row count");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Lower bound: the bytes only, no text objects.
void BM_RawFetchBytes(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(g_path.toUtf8().constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, kListSql.constData(), -1, &stmt, nullptr), db);
    for (auto _ : state) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < 4; ++c) {
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, c));
            }
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_QueryFetch(benchmark::State& state) {
    TOraSession session;
    session.Server = g_path;
    TOraQuery q;
    q.Session = &session;
    const QString sql = QString::fromUtf8(kListSql);
    const QString no = QStringLiteral("공지번호"), title = QStringLiteral("제목"),
                  start = QStringLiteral("시작일"), end = QStringLiteral("종료일");
    for (auto _ : state) {
        q.Close();
        q.SQL.Clear();
        q.SQL.Add(sql);
        q.Open();
        while (!q.Eof()) {
            benchmark::DoNotOptimize(q.FieldByName(no).AsString());
            benchmark::DoNotOptimize(q.FieldByName(title).AsString());
            benchmark::DoNotOptimize(q.FieldByName(start).AsString());
            benchmark::DoNotOptimize(q.FieldByName(end).AsString());
            q.Next();
        }
        if (q.RecordCount() != kRows)
            state.SkipWithError("row count");
    }
}

QString storeCode(int i) {
    return QStringLiteral("M%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Baseline: one prepared insert, rebound per row, in one transaction.
void BM_RawInsert(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(g_path.toUtf8().constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, kTargetSql.constData(), -1, &stmt, nullptr), db);
    QList<QByteArray> codes;
    for (int i = 0; i < kInserts; ++i)
        codes << storeCode(i).toUtf8();
    for (auto _ : state) {
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        for (int i = 0; i < kInserts; ++i) {
            // Built per row, as the window's text would be.
            const QByteArray code = QString::fromUtf8(codes[i]).toUtf8();
            sqlite3_bind_text(stmt, 1, code.constData(), static_cast<int>(code.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, "00000001", 8, SQLITE_TRANSIENT);
            check(sqlite3_step(stmt), db);
            sqlite3_reset(stmt);
        }
        check(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_QueryInsert(benchmark::State& state) {
    TOraSession session;
    session.Server = g_path;
    TOraQuery q;
    q.Session = &session;
    q.AutoCommit = false;
    QStringList codes;
    for (int i = 0; i < kInserts; ++i)
        codes << storeCode(i);
    const QString number = QStringLiteral("00000001");
    session.Connect();
    for (auto _ : state) {
        session.StartTransaction();
        for (int i = 0; i < kInserts; ++i) {
            q.Close();
            q.SQL.Clear();
            q.SQL.Add(QString::fromUtf8(kTargetSql));
            q.ParamByName(QStringLiteral("매장코드")).AsString = codes[i];
            q.ParamByName(QStringLiteral("공지번호")).AsString = number;
            q.Execute();
        }
        session.Rollback();
    }
}

BENCHMARK(BM_RawFetchBytes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFetchText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QueryFetch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QueryInsert)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each benchmark's CPU time per iteration for the ratios: the machine is shared, so
// wall time says more about the neighbours than about the code.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times[QString::fromStdString(run.benchmark_name())] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    QMap<QString, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    g_path = QDir(dir.path()).filePath(QStringLiteral("bench.db"));
    fillDatabase();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        const double x = reporter.times.value(QString::fromLatin1(a));
        const double y = reporter.times.value(QString::fromLatin1(b));
        return y > 0 ? x / y : 0.0;
    };
    std::printf("\nfetch %d rows, TOraQuery / raw with text: %.2fx (goal <= 1.5x)\n", kRows,
                ratio("BM_QueryFetch/min_time:1.000", "BM_RawFetchText/min_time:1.000"));
    std::printf("fetch %d rows, TOraQuery / raw bytes only: %.2fx\n", kRows,
                ratio("BM_QueryFetch/min_time:1.000", "BM_RawFetchBytes/min_time:1.000"));
    std::printf("insert %d rows, TOraQuery / raw prepared: %.2fx (goal <= 1.5x)\n", kInserts,
                ratio("BM_QueryInsert/min_time:1.000", "BM_RawInsert/min_time:1.000"));
    return 0;
}
