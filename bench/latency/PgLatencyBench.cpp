// PostgreSQL against our Oracle path over the same slow link: TForm2 through the delay proxy
// (5 ms each way, a 10 ms round trip) once to the scripted Oracle server and once to a real
// PostgreSQL 15 server started for the run, both holding the same data (1,000 notices, 2,000
// stores, notice 00000001 sent to all of them). Steps: open the window with 2,000 stores,
// show the notice with 2,000 stores, register a notice to 2,000 stores, rewrite it. The
// proxy counts each step's round trips, and each call's of the registration and the
// rewrite; the table sets PostgreSQL's time against Oracle's of the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"
#include "CallTrace.h"
#include "DelayProxy.h"
#include "ScriptedServer.h"
#include "controls/Ustrgrid.h"
#include "notices/Unit2.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"
#include "support/PgServer.h"

namespace {

constexpr int kNotices = 1000;
constexpr int kStores = 2000;
constexpr int kDelayMs = 5;

QString g_dir;
QString g_template;
QString g_password;
std::shared_ptr<benchdata::SilentAnswerer> g_answerer;

// Exits the whole process with status 1 instead of skipping the benchmark, so one failed step
// stops both engines' runs and neither table is printed.
[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "pg_latency_bench: %s\n", qPrintable(what));
    std::exit(1);
}

// The values are also the benchmark argument read back through state.range(0), the index into
// kEngineNames, and the key of g_results and g_calls.
enum Engine { Oracle = 0, Postgres = 1 };
const char* const kEngineNames[] = {"Oracle (scripted server)", "PostgreSQL 15"};

// name builds the counter keys "<name>_ms" and "<name>_trips" that BM_Engine's record writes and
// printTable reads; label only titles the table row.
struct Step {
    const char* name;
    const char* label;
};
const Step kSteps[] = {
    {"open", "open with 2,000 stores"},
    {"detail", "detail of a notice with 2,000 stores"},
    {"register", "register to 2,000 stores"},
    {"rewrite", "rewrite a notice of 2,000 stores"},
};

// The same rows as benchdata::fillDatabase, in PostgreSQL.
void fillPostgres(PgServer& server) {
    // Runs in order: the third statement copies every store code from the store table, so it has
    // to follow the store insert, and ANALYZE comes last so the planner sees the filled tables.
    // lpad makes notice 1 into 00000001, the notice every store gets.
    const QStringList statements = {
        QStringLiteral("INSERT INTO 공지사항 SELECT lpad(i::text, 8, '0'), '매장 공지 ' || i || "
                       "'번: 영업시간 변경 안내', '본문', '20261201', '20261231' FROM "
                       "generate_series(1, %1) i")
            .arg(kNotices),
        QStringLiteral("INSERT INTO 공통거래처마스터 SELECT 'M' || lpad(i::text, 5, '0'), "
                       "'행복마트 ' || i || '호점', '행복마트 ' || i || '호점', 'M' FROM "
                       "generate_series(1, %1) i")
            .arg(kStores),
        QStringLiteral(
            "INSERT INTO 공지사항확인 SELECT 거래처코드, '00000001' FROM 공통거래처마스터"),
        QStringLiteral("ANALYZE"),
    };
    // createSchema and exec both return an empty string on success and the error text otherwise.
    const QString schema = server.createSchema();
    if (!schema.isEmpty())
        fail(schema);
    for (const QString& statement : statements) {
        const QString error = server.exec(statement);
        if (!error.isEmpty())
            fail(error);
    }
}

// Owns one engine's server, delay proxy, window and call trace for a single iteration. The steps
// must run in the order BM_Engine uses (open, detail, prepareNewNotice, registerNotice,
// prepareRewrite, registerNotice), since each works on the window state the one before left.
class Run {
public:
    explicit Run(Engine engine) {
        QString server;
        int port = 0;
        if (engine == Oracle) {
            db_ = QDir(g_dir).filePath(QStringLiteral("oracle.db"));
            // Removed first because QFile::copy does not overwrite an existing file; each Oracle
            // run starts from a fresh copy of the template.
            QFile::remove(db_);
            if (!QFile::copy(g_template, db_))
                fail(QStringLiteral("cannot copy the database"));
            oracle_ = std::make_unique<benchdata::ScriptedServer>(db_, QStringLiteral("bench"),
                                                                  g_password);
            port = oracle_->port();
        } else {
            pg_ = std::make_unique<PgServer>();
            // A port of 0 means the server did not start.
            if (pg_->port() == 0)
                fail(QStringLiteral("the PostgreSQL server did not start"));
            fillPostgres(*pg_);
            port = pg_->port();
        }
        // Covers the scripted server, whose port is not checked above.
        if (port == 0)
            fail(QStringLiteral("the server did not start"));
        // The proxy listens on its own port and forwards to the server's, and the connection
        // string below names the proxy's port, so every round trip of the window pays the delay.
        proxy_ = std::make_unique<DelayProxy>(port, std::chrono::milliseconds(kDelayMs));
        if (proxy_->port() == 0)
            fail(QStringLiteral("the delay proxy did not start"));
        server = engine == Oracle
                     ? QStringLiteral("127.0.0.1:%1:ORCL").arg(proxy_->port())
                     : QStringLiteral("postgresql://127.0.0.1:%1/notices?sslmode=disable")
                           .arg(proxy_->port());
        // Written at the same path on every run and exported before open() constructs TForm2, so
        // the window gets this engine's server and user.
        const QString ini = QDir(g_dir).filePath(QStringLiteral("pg-latency.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write ") + ini);
        f.write(QStringLiteral("[main]\nServer=%1\nUsername=%2\n")
                    .arg(server, engine == Oracle ? QStringLiteral("bench")
                                                  : QString::fromLatin1(PgServer::kUser))
                    .toUtf8());
        f.close();
        qputenv("NOTICES_CONFIG", ini.toUtf8());
        qputenv("NOTICES_MAIN_PASSWORD",
                engine == Oracle ? g_password.toUtf8() : QByteArray(PgServer::kPassword));
    }
    // trace_ was built from the proxy and the window's query, so it goes first; the window is
    // destroyed before the proxy and the proxy before the servers it forwards to.
    ~Run() {
        trace_.reset();
        form_.reset();
        proxy_.reset();
        oracle_.reset();
        pg_.reset();
        qunsetenv("NOTICES_MAIN_PASSWORD");
        // db_ stays empty on PostgreSQL runs, so there is no file to remove.
        if (!db_.isEmpty())
            QFile::remove(db_);
    }

    // Returns the body's wall time in ms and its round trips as the proxy's count difference, e.g.
    // 120 before and 124 after gives 4. Taking the trace first drops calls made by earlier steps
    // or preparation, so calls[name] holds only this body's; trace_ is still null during open, so
    // no calls are kept for it.
    template <typename Body>
    std::pair<double, double> measure(const char* name, Body&& body) {
        if (trace_)
            trace_->take();
        const long trips = proxy_->roundTrips();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = body();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (!ok)
            fail(
                QStringLiteral("%1: wrong result (%2)").arg(QLatin1String(name), g_answerer->last));
        if (trace_)
            calls[name] = trace_->take();
        return {took.count(), double(proxy_->roundTrips() - trips)};
    }

    bool open() {
        form_ = std::make_unique<TForm2>();
        form_->Show();
        QCoreApplication::processEvents();
        // Made only after the window is shown, since it needs the window's OraQuery1.
        trace_ = std::make_unique<CallTrace>(*proxy_, *form_->OraQuery1);
        // The grid holds one row more than the store count, so RowCount() - 1 must equal kStores.
        return form_->XStrGrid2->RowCount() - 1 == kStores;
    }
    // The oldest notice, sent to every store.
    bool detail() {
        // Item 1 is the registered mode; the grid's last row is the oldest notice.
        form_->RadioGroup1->ClickItem(1);
        form_->XStrGrid1->SetRow(form_->XStrGrid1->RowCount() - 1);
        form_->XStrGrid1Click();
        return form_->XStrGrid3->RowCount() - 1 == kStores;
    }
    void prepareNewNotice() {
        form_->RadioGroup1->ClickItem(0);
        form_->Edit1->SetText(QStringLiteral("전 매장 공지"));
        form_->memo1->SetText(QStringLiteral("영업시간 변경 안내"));
        form_->N3Click();
    }
    bool registerNotice() {
        // Cleared so a message left by an earlier step cannot pass as success; only the exact
        // registration message counts.
        g_answerer->last.clear();
        form_->SpeedButton1Click();
        return g_answerer->last == QStringLiteral("정상적으로 등록되었습니다.");
    }
    // The notice just registered on screen in the registered mode, its title changed.
    void prepareRewrite() {
        form_->RadioGroup1->ClickItem(1);
        // Row 1 is the first notice in the list, the one registered in the step before.
        form_->XStrGrid1->SetRow(1);
        form_->XStrGrid1Click();
        form_->Edit1->SetText(QStringLiteral("전 매장 공지 (수정)"));
    }

    // The calls of each measured step.
    std::map<std::string, std::vector<CallTrace::Call>> calls;

private:
    QString db_;
    std::unique_ptr<benchdata::ScriptedServer> oracle_;
    std::unique_ptr<PgServer> pg_;
    std::unique_ptr<DelayProxy> proxy_;
    std::unique_ptr<TForm2> form_;
    std::unique_ptr<CallTrace> trace_;
};

// Counters by engine: name -> value.
std::map<int, std::map<std::string, double>> g_results;
// The calls of the registration and the rewrite, by engine.
std::map<int, std::map<std::string, std::vector<CallTrace::Call>>> g_calls;

// One iteration per engine; building Run is outside the timing. Counters go to the benchmark's
// output and to g_results, which printTable reads after every run, because Run is destroyed when
// the iteration ends.
void BM_Engine(benchmark::State& state) {
    const auto engine = static_cast<Engine>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Run run(engine);
        state.ResumeTiming();
        auto record = [&](const char* name, std::pair<double, double> result) {
            state.counters[std::string(name) + "_ms"] = result.first;
            state.counters[std::string(name) + "_trips"] = result.second;
            g_results[engine][std::string(name) + "_ms"] = result.first;
            g_results[engine][std::string(name) + "_trips"] = result.second;
        };
        record("open", run.measure("open", [&] { return run.open(); }));
        record("detail", run.measure("detail", [&] { return run.detail(); }));
        run.prepareNewNotice();
        record("register", run.measure("register", [&] { return run.registerNotice(); }));
        run.prepareRewrite();
        // The rewrite is the same button press as the registration, on the notice prepareRewrite
        // put on screen.
        record("rewrite", run.measure("rewrite", [&] { return run.registerNotice(); }));
        // Copied before run goes out of scope and takes its calls map with it.
        g_calls[engine] = run.calls;
    }
}

void printTable() {
    std::printf(
        "\nTForm2 through the delay proxy (%d ms each way): each step's round trips and wall "
        "time, and PostgreSQL's time against Oracle's\n\n",
        kDelayMs);
    std::printf("| step | %s | %s | PostgreSQL / Oracle |\n|---|--:|--:|--:|\n",
                kEngineNames[Oracle], kEngineNames[Postgres]);
    for (const Step& step : kSteps) {
        const std::string ms = std::string(step.name) + "_ms";
        const std::string trips = std::string(step.name) + "_trips";
        // operator[] yields 0 for an engine that recorded nothing; a zero Oracle time prints 0.00x
        // instead of dividing by zero. E.g. 400 ms on Oracle and 500 ms on PostgreSQL prints
        // 1.25x.
        const double oracle = g_results[Oracle][ms], pg = g_results[Postgres][ms];
        std::printf("| %s | %.0f trips, %.0f ms | %.0f trips, %.0f ms | %.2fx |\n", step.label,
                    g_results[Oracle][trips], oracle, g_results[Postgres][trips], pg,
                    oracle > 0 ? pg / oracle : 0.0);
    }
}

// Each call of the registration and the rewrite on both engines: what it carried, its round
// trips and why it could not ride on another.
void printCalls() {
    for (const char* step : {"register", "rewrite"}) {
        for (const Engine engine : {Oracle, Postgres}) {
            std::printf("\nThe calls of \"%s\" on %s\n\n", step, kEngineNames[engine]);
            printCallTable(g_calls[engine][step]);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchdata::prepareWindowEnvironment();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    TApplication app(QStringList{QString::fromLocal8Bit(argv[0])});
    app.Initialize();
    // Shared with the application, so registerNotice can read the last message the window showed.
    g_answerer = std::make_shared<benchdata::SilentAnswerer>();
    app.setAnswerer(g_answerer);

    // The folder and every file in it are removed when main returns, after the tables are printed.
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    g_dir = dir.path();
    g_template = dir.filePath(QStringLiteral("template.db"));
    // Filled once, with kStores stores all targeted by the wide notice, and copied for each Oracle
    // run.
    benchdata::fillDatabase(g_template, kNotices, kStores, kStores);
    // A fresh password per process, used by the scripted server and handed to the window through
    // NOTICES_MAIN_PASSWORD.
    g_password = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Iterations(1) makes each engine run exactly once, so one pass over the steps gives each
    // table cell.
    for (const Engine engine : {Oracle, Postgres}) {
        benchmark::RegisterBenchmark(kEngineNames[engine], BM_Engine)
            ->Arg(engine)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    printCalls();
    benchmark::Shutdown();
    return 0;
}
