// Fetching and inserting through TOraQuery against the raw SQLite C API on the same file,
// in the same run; the ratios at the end are what matters, not the absolute times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "db/Schema.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/Ora.h"

namespace {

constexpr int kRows = 100000;
constexpr int kInserts = 10000;
constexpr int kPairedRounds = 31;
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

// The three ways of writing kInserts target rows, each one round in a transaction that is
// rolled back, so every round starts from the same file.

// Baseline: one prepared insert, rebound per row, in one transaction. With foreignKeys, on
// a connection that checks the target rows' reference to their notice, as the embedded
// driver's connections do: what part of the difference is that check.
class RawInserter {
public:
    explicit RawInserter(bool foreignKeys = false) {
        sqlite3_open(g_path.toUtf8().constData(), &db_);
        if (foreignKeys)
            check(sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db_);
        check(sqlite3_prepare_v2(db_, kTargetSql.constData(), -1, &stmt_, nullptr), db_);
        for (int i = 0; i < kInserts; ++i)
            codes_ << storeCode(i).toUtf8();
    }
    ~RawInserter() {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    void round() {
        check(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db_);
        for (int i = 0; i < kInserts; ++i) {
            // Built per row, as the window's text would be.
            const QByteArray code = QString::fromUtf8(codes_[i]).toUtf8();
            sqlite3_bind_text(stmt_, 1, code.constData(), static_cast<int>(code.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt_, 2, "00000001", 8, SQLITE_TRANSIENT);
            check(sqlite3_step(stmt_), db_);
            sqlite3_reset(stmt_);
        }
        check(sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr), db_);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    QList<QByteArray> codes_;
};

// Through TOraQuery, as the window writes them: the statement set, the parameters given and
// the statement executed once per row.
class QueryInserter {
public:
    QueryInserter() {
        session_.Server = g_path;
        query_.Session = &session_;
        query_.AutoCommit = false;
        for (int i = 0; i < kInserts; ++i)
            codes_ << storeCode(i);
        session_.Connect();
    }
    void round() {
        session_.StartTransaction();
        for (int i = 0; i < kInserts; ++i) {
            query_.Close();
            query_.SQL.Clear();
            query_.SQL.Add(sql_);
            query_.ParamByName(QStringLiteral("매장코드")).AsString = codes_[i];
            query_.ParamByName(QStringLiteral("공지번호")).AsString = number_;
            query_.Execute();
        }
        session_.Rollback();
    }
    // The same rows as one array execution.
    void arrayRound() {
        session_.StartTransaction();
        query_.Close();
        query_.SQL.Clear();
        query_.SQL.Add(sql_);
        query_.SetArrayLength(kInserts);
        TOraParam& code = query_.ParamByName(QStringLiteral("매장코드"));
        TOraParam& number = query_.ParamByName(QStringLiteral("공지번호"));
        for (int i = 0; i < kInserts; ++i) {
            code.SetItemAsString(i, codes_[i]);
            number.SetItemAsString(i, number_);
        }
        query_.Execute();
        session_.Rollback();
    }

private:
    TOraSession session_;
    TOraQuery query_;
    QStringList codes_;
    const QString sql_ = QString::fromUtf8(kTargetSql);  // the window's statements are constants
    const QString number_ = QStringLiteral("00000001");
};

void BM_RawInsert(benchmark::State& state) {
    RawInserter raw;
    for (auto _ : state)
        raw.round();
}

void BM_QueryInsert(benchmark::State& state) {
    QueryInserter query;
    for (auto _ : state)
        query.round();
}

void BM_QueryArrayInsert(benchmark::State& state) {
    QueryInserter query;
    for (auto _ : state)
        query.arrayRound();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The insert ratios from rounds taken in turns (raw, per row, array, raw with foreign keys,
// raw, ...) so that every way meets the same neighbours on this shared machine: each
// round's CPU time against the mean of the raw rounds on either side, then the median.
struct InsertRatios {
    double perRow = 0, array = 0;                // against the baseline
    double perRowChecked = 0, arrayChecked = 0;  // against raw with foreign keys
};
InsertRatios pairedInsertRatios(int rounds) {
    RawInserter raw;
    RawInserter checked(true);
    QueryInserter query;
    auto timed = [](auto&& round) {
        const double t = threadCpuMs();
        round();
        return threadCpuMs() - t;
    };
    std::vector<double> perRow, array, perRowChecked, arrayChecked;
    double rawMs = timed([&] { raw.round(); });
    for (int r = 0; r < rounds; ++r) {
        const double rowMs = timed([&] { query.round(); });
        const double arrayMs = timed([&] { query.arrayRound(); });
        const double checkedMs = timed([&] { checked.round(); });
        const double rawAfterMs = timed([&] { raw.round(); });
        const double base = (rawMs + rawAfterMs) / 2;
        perRow.push_back(rowMs / base);
        array.push_back(arrayMs / base);
        perRowChecked.push_back(rowMs / checkedMs);
        arrayChecked.push_back(arrayMs / checkedMs);
        rawMs = rawAfterMs;
    }
    return {median(perRow), median(array), median(perRowChecked), median(arrayChecked)};
}

BENCHMARK(BM_RawFetchBytes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawFetchText)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QueryFetch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QueryInsert)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QueryArrayInsert)->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
    std::printf("insert %d rows, TOraQuery per row / raw prepared: %.2fx (separate runs)\n",
                kInserts, ratio("BM_QueryInsert/min_time:1.000", "BM_RawInsert/min_time:1.000"));
    std::printf("insert %d rows, TOraQuery array / raw prepared: %.2fx (separate runs)\n", kInserts,
                ratio("BM_QueryArrayInsert/min_time:1.000", "BM_RawInsert/min_time:1.000"));
    // The separate runs above meet different neighbours; these take turns, round by round.
    const InsertRatios paired = pairedInsertRatios(kPairedRounds);
    std::printf("\ninsert %d rows, rounds in turns (median of %d, CPU):\n", kInserts,
                kPairedRounds);
    std::printf("  TOraQuery array   / raw prepared: %.2fx (goal <= 1.3x)\n", paired.array);
    std::printf("  TOraQuery per row / raw prepared: %.2fx\n", paired.perRow);
    std::printf(
        "  against raw prepared on a connection checking foreign keys, as the driver's do: "
        "array %.2fx, per row %.2fx\n",
        paired.arrayChecked, paired.perRowChecked);
    return 0;
}
