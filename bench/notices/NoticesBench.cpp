// The main window's database paths against the raw SQLite C API on the same file, in the
// same run: loading the notice list, showing a notice with 10,000 target stores, and
// registering a notice to 10,000 stores. Also the time to add one store by double-click to
// a 10,000-store target list, which should stay well under one frame (16.7 ms).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "BenchData.h"
#include "controls/Ustrgrid.h"
#include "db/Schema.h"
#include "notices/NoticeStatements.h"
#include "notices/Unit2.h"
#include "platform/oracle/Ora.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"

namespace {

constexpr int kNotices = 100000;
constexpr int kStores = 10000;
const QString kWideNotice = QStringLiteral("00000001");  // the notice with every store
QString g_path;
TForm2* g_form = nullptr;

using benchdata::check;

QByteArray number(int i) {
    return benchdata::noticeNumber(i);
}
using benchdata::storeCode;

// One store more than the wide notice names, so the double-click benchmark has one to add.
void fillDatabase() {
    benchdata::fillDatabase(g_path, kNotices, kStores + 1, kStores);
}

// One connection for the raw fetches, kept open like the window's, so both read from a warm
// page cache.
sqlite3* rawDb() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(g_path.toUtf8().constData(), &d);
        return d;
    }();
    return db;
}

// Raw fetch of one of the window's statements into QStrings, as a grid would hold them; its
// one placeholder, if any, gets `bind`.
void rawFetch(const QString& sql, const char* bind) {
    sqlite3* db = rawDb();
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr), db);
    if (bind)
        sqlite3_bind_text(st, 1, bind, -1, SQLITE_STATIC);
    std::vector<QString> cells;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            cells.push_back(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                  sqlite3_column_bytes(st, c)));
        }
    }
    benchmark::DoNotOptimize(cells.data());
    sqlite3_finalize(st);
}

void BM_RawList(benchmark::State& state) {
    for (auto _ : state) {
        rawFetch(NoticeSql::NoticeList, nullptr);
    }
}

// Entering the registered mode: the list of every notice and the newest one's detail.
void BM_WindowList(benchmark::State& state) {
    for (auto _ : state)
        g_form->RadioGroup1Click();
    state.counters["rows"] = g_form->XStrGrid1->RowCount() - 1;
}

void BM_RawDetail(benchmark::State& state) {
    for (auto _ : state) {
        rawFetch(NoticeSql::Notice, "00000001");
        rawFetch(NoticeSql::Targets, "00000001");
    }
}

void BM_WindowDetail(benchmark::State& state) {
    g_form->XStrGrid1->SetRow(g_form->XStrGrid1->RowCount() - 1);  // the oldest: 00000001
    for (auto _ : state)
        g_form->XStrGrid1Click();
    state.counters["stores"] = g_form->XStrGrid3->RowCount() - 1;
}

// One double-click adding the store the 10,000-store target list lacks; the row is taken
// away again outside the timing.
void BM_AddStoreToLongList(benchmark::State& state) {
    g_form->XStrGrid2->SetRow(g_form->XStrGrid2->RowCount() - 1);
    for (auto _ : state) {
        g_form->XStrGrid2DblClick();
        state.PauseTiming();
        g_form->XStrGrid3->SetRowCount(g_form->XStrGrid3->RowCount() - 1);
        state.ResumeTiming();
    }
}

void BM_RawRegister(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(g_path.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    static int next = 9000000;  // the framework calls this more than once
    const QByteArray insertNotice = NoticeSql::InsertNotice.toUtf8();
    const QByteArray insertTarget = NoticeSql::InsertTarget.toUtf8();
    for (auto _ : state) {
        const QByteArray no = number(++next);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, insertNotice.constData(), -1, &st, nullptr), db);
        // Bound in the order the statement names them: number, title, body, start, end.
        sqlite3_bind_text(st, 1, no.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, "제목", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, "본문", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, "20261201", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, "20261231", -1, SQLITE_STATIC);
        check(sqlite3_step(st), db);
        sqlite3_finalize(st);
        // Store code first, then the number.
        check(sqlite3_prepare_v2(db, insertTarget.constData(), -1, &st, nullptr), db);
        for (int i = 1; i <= kStores; ++i) {
            const QByteArray code = storeCode(i);
            sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, no.constData(), -1, SQLITE_STATIC);
            check(sqlite3_step(st), db);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_close(db);
}

// "등록" in the new mode with the 10,000 stores of the wide notice in the target list.
void BM_WindowRegister(benchmark::State& state) {
    g_form->RadioGroup1->ClickItem(0);
    g_form->Edit1->SetText(QStringLiteral("전 매장 공지"));
    g_form->memo1->SetText(QStringLiteral("본문"));
    g_form->N3Click();
    g_form->XStrGrid3->SetRowCount(kStores + 1);  // the 10,000 stores the raw path writes
    for (auto _ : state)
        g_form->SpeedButton1Click();
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    QMap<QString, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            ms[QString::fromStdString(r.benchmark_name()).section('/', 0, 0)] =
                r.GetAdjustedRealTime();  // every benchmark here reports milliseconds
        }
    }
};

}  // namespace

BENCHMARK(BM_RawList)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WindowList)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawDetail)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_WindowDetail)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_AddStoreToLongList)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_RawRegister)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WindowRegister)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchdata::prepareWindowEnvironment();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    TApplication app(QStringList{QString::fromLocal8Bit(argv[0])});
    app.Initialize();
    app.setAnswerer(std::make_shared<benchdata::SilentAnswerer>());

    QTemporaryDir dir;
    g_path = QDir(dir.path()).filePath(QStringLiteral("bench.db"));
    fillDatabase();
    const QString ini = QDir(dir.path()).filePath(QStringLiteral("notices.ini"));
    QFile f(ini);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("[main]\nServer=%1\n").arg(g_path).toUtf8());
    f.close();
    qputenv("NOTICES_CONFIG", ini.toUtf8());

    TForm2 form;
    g_form = &form;
    form.Show();
    QCoreApplication::processEvents();
    form.RadioGroup1->ClickItem(1);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        const double y = reporter.ms.value(QString::fromLatin1(b));
        return y > 0 ? reporter.ms.value(QString::fromLatin1(a)) / y : 0.0;
    };
    std::printf(
        "\nlist of %d notices (with the newest one's detail), window / raw: %.2fx (goal <= 2x)\n",
        kNotices, ratio("BM_WindowList", "BM_RawList"));
    std::printf("detail of a notice with %d stores, window / raw: %.2fx (goal <= 2x)\n", kStores,
                ratio("BM_WindowDetail", "BM_RawDetail"));
    std::printf("register to %d stores, window / raw prepared: %.2fx (goal <= 1.5x)\n", kStores,
                ratio("BM_WindowRegister", "BM_RawRegister"));
    std::printf("double-click add to a %d-store list: %.3f ms (one frame is 16.7 ms)\n", kStores,
                reporter.ms.value(QStringLiteral("BM_AddStoreToLongList")));
    return 0;
}
