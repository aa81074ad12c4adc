// The wire driver over loopback against the embedded driver, in the same run: a bare round
// trip (and a commit with nothing pending), fetching 100,000 notices through TOraQuery, and
// the main window registering a notice to 10,000 stores (TForm2 driven as a user would, its
// session pointed at the scripted server). The wire side's time is then set against the
// round trips it has to make, counted beforehand by a second server that records every call
// it receives.
//
// The server is a Python script, so its time dominates the wire side's wall time; the CPU
// column is this thread's own time (what the driver and the window cost the client), and
// the server's CPU time is read from /proc to show where the rest of the wall time goes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include "BenchData.h"
#include "WireSetup.h"
#include "controls/Ustrgrid.h"
#include "notices/NoticeStatements.h"
#include "notices/Unit2.h"
#include "platform/oracle/Ora.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"

using namespace wirebench;

namespace {

const QString kRoundTripSql = QStringLiteral("SELECT 1 FROM dual");
const QString& kListSql = NoticeSql::NoticeList;
const QString kRegistered = QStringLiteral("정상적으로 등록되었습니다.");

// The last box's text tells whether a registration went in.
std::shared_ptr<benchdata::SilentAnswerer> g_answerer;

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "wire_bench: %s\n", qPrintable(what));
    std::exit(1);
}

void setStatement(TOraQuery& q, const QString& sql) {
    q.Close();
    q.SQL.Clear();
    q.SQL.Add(sql);
}

// One driver's side: a session with a query for the small statements and the fetch, and a
// main window of its own, both on the same server text.
class Client {
public:
    // server: the scripted server behind a listener address; null for the embedded side.
    Client(const QString& dir, const QString& name, const QString& address, const QString& password,
           const ScriptedServer* server = nullptr)
        : server_(server) {
        session_.Server = address;
        session_.Username = QStringLiteral("bench");
        session_.Password = password;
        query_.Session = &session_;
        session_.Connect();

        // The window reads its server from the settings file and its password from the
        // environment, as at a site.
        const QString ini = QDir(dir).filePath(name + QStringLiteral(".ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write ") + ini);
        f.write(QStringLiteral("[main]\nServer=%1\nUsername=bench\n").arg(address).toUtf8());
        f.close();
        qputenv("NOTICES_CONFIG", ini.toUtf8());
        qputenv("NOTICES_MAIN_PASSWORD", password.toUtf8());
        form_ = std::make_unique<TForm2>();
        qunsetenv("NOTICES_MAIN_PASSWORD");
        form_->Show();
        QCoreApplication::processEvents();
        // New mode, every store as a target.
        form_->RadioGroup1->ClickItem(0);
        form_->Edit1->SetText(QStringLiteral("전 매장 공지"));
        form_->memo1->SetText(QStringLiteral("영업시간 변경 안내"));
        form_->N3Click();
        if (form_->XStrGrid3->RowCount() - 1 != kStores)
            fail(QStringLiteral("%1: %2 target stores instead of %3")
                     .arg(name)
                     .arg(form_->XStrGrid3->RowCount() - 1)
                     .arg(kStores));
    }

    double serverCpuMs() const { return server_ ? server_->cpuMs() : 0.0; }
    // Most heap memory an open fetch held as Open returned.
    double heldMb() const { return heldMb_; }

    bool roundTrip() {
        setStatement(query_, kRoundTripSql);
        query_.Open();
        return query_.Fields(0).AsString() == QLatin1String("1");
    }

    // A commit with nothing pending: one call, no statement.
    bool emptyCommit() {
        session_.Commit();
        return true;
    }

    bool fetchNotices() {
        static const QString no = QStringLiteral("공지번호"), title = QStringLiteral("제목"),
                             start = QStringLiteral("시작일"), end = QStringLiteral("종료일");
        setStatement(query_, kListSql);
        const double before = heapMb();
        query_.Open();
        heldMb_ = std::max(heldMb_, heapMb() - before);
        while (!query_.Eof()) {
            benchmark::DoNotOptimize(query_.FieldByName(no).AsString());
            benchmark::DoNotOptimize(query_.FieldByName(title).AsString());
            benchmark::DoNotOptimize(query_.FieldByName(start).AsString());
            benchmark::DoNotOptimize(query_.FieldByName(end).AsString());
            query_.Next();
        }
        return query_.RecordCount() == kNotices;
    }

    // "등록": next number, the notice, one target row per store, commit.
    bool registerNotice() {
        g_answerer->last.clear();
        form_->SpeedButton1Click();
        return g_answerer->last == kRegistered;
    }

private:
    static double heapMb() {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
    }
    const ScriptedServer* server_;
    double heldMb_ = 0;
    TOraSession session_;
    TOraQuery query_;
    std::unique_ptr<TForm2> form_;
};

struct Case {
    const char* name;
    const char* label;
    bool (Client::*op)();
    int embeddedRuns, wireRuns;  // the wire side's big cases take about a second each
};
// Each case runs this many times; the tables take the median, since the machine is shared.
constexpr int kRepetitions = 3;
const Case kCases[] = {
    {"round_trip", "bare round trip (SELECT 1 FROM dual)", &Client::roundTrip, 2000, 2000},
    {"empty_commit", "commit with nothing pending", &Client::emptyCommit, 2000, 2000},
    {"fetch", "fetch 100,000 notices (TOraQuery)", &Client::fetchNotices, 10, 3},
    {"register", "register to 10,000 stores (TForm2)", &Client::registerNotice, 10, 3},
};

// The client's share in the kernel (the socket calls) tells its own code from the network's.
double threadSystemMs() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(u.ru_stime.tv_usec) / 1000.0;
}

// Runs the case per iteration; also keeps, per iteration, the server's CPU time and the
// client's time in the kernel.
void measure(benchmark::State& state, Client* client, bool (Client::*op)()) {
    const double server = client->serverCpuMs(), system = threadSystemMs();
    for (auto _ : state) {
        if (!(client->*op)())
            state.SkipWithError("wrong result");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["server_ms"] = (client->serverCpuMs() - server) / runs;
    state.counters["sys_ms"] = (threadSystemMs() - system) / runs;
    if (op == &Client::fetchNotices)
        state.counters["held_mb"] = client->heldMb();
}

// Round trips the wire side makes per run of each case, counted by a server that records
// every call message it receives (each call gets one reply).
QMap<QString, double> countRoundTrips(const QString& dir, const QString& dbPath,
                                      const QString& password) {
    ScriptedServer server(dbPath, QStringLiteral("bench"), password,
                          QDir(dir).filePath(QStringLiteral("calls.hex")));
    if (server.port() == 0)
        fail(QStringLiteral("the counting server did not start"));
    Client client(dir, QStringLiteral("counting"), server.address(), password, &server);
    QMap<QString, double> trips;
    for (const Case& c : kCases) {
        // The counts do not vary: a few samples of the small cases, one run of the big ones.
        const int runs = c.wireRuns >= 20 ? 20 : 1;
        const qint64 before = server.callsReceived();
        for (int i = 0; i < runs; ++i) {
            if (!(client.*c.op)())
                fail(QStringLiteral("counting: %1 failed (%2)")
                         .arg(QLatin1String(c.name), g_answerer->last));
        }
        trips[QLatin1String(c.name)] = double(server.callsReceived() - before) / runs;
    }
    return trips;
}

// Keeps wall, CPU and server CPU time per iteration of each benchmark, in milliseconds: the
// median of its repetitions, or its one run when repeated once.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 0, cpu = 0, server = 0, system = 0, heldMb = 0;
    };
    static double counter(const Run& r, const char* name) {
        const auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : it->second.value;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            const double toMs = benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                benchmark::GetTimeUnitMultiplier(r.time_unit);
            ms[QString::fromStdString(r.run_name.function_name)] = {
                r.GetAdjustedRealTime() * toMs, r.GetAdjustedCPUTime() * toMs,
                counter(r, "server_ms"), counter(r, "sys_ms"), counter(r, "held_mb")};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    Times of(const char* name, const char* side) const {
        return ms.value(QStringLiteral("%1/%2").arg(QLatin1String(name), QLatin1String(side)));
    }
    QMap<QString, Times> ms;
};

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

void printTables(const RatioReporter& r, const QMap<QString, double>& trips) {
    std::printf(
        "\nwire driver (loopback, scripted server) / embedded driver, per run (median of the "
        "repetitions)\n");
    std::printf("%-38s %11s %11s %8s %11s %11s %7s\n", "case", "emb wall", "wire wall", "ratio",
                "emb CPU", "wire CPU", "ratio");
    for (const Case& c : kCases) {
        const auto e = r.of(c.name, "embedded"), w = r.of(c.name, "wire");
        std::printf("%-38s %8.3f ms %8.3f ms %7.1fx %8.3f ms %8.3f ms %6.1fx\n", c.label, e.wall,
                    w.wall, ratio(w.wall, e.wall), e.cpu, w.cpu, ratio(w.cpu, e.cpu));
    }

    const auto rt = r.of("round_trip", "wire");
    std::printf(
        "\nwire side against the round trips it makes (one bare round trip: %.1f us wall, "
        "%.1f us client CPU)\n",
        rt.wall * 1000, rt.cpu * 1000);
    std::printf("%-38s %11s %13s %8s %13s %8s %11s\n", "case", "round trips", "trips x rt",
                "wall /", "trips x rt", "CPU /", "CPU beyond");
    std::printf("%-38s %11s %13s %8s %13s %8s %11s\n", "", "(counted)", "wall", "that", "CPU",
                "that", "/ emb CPU");
    for (const Case& c : kCases) {
        const auto w = r.of(c.name, "wire"), e = r.of(c.name, "embedded");
        const double n = trips.value(QLatin1String(c.name));
        const double wallBound = n * rt.wall, cpuBound = n * rt.cpu;
        std::printf("%-38s %11.0f %10.1f ms %7.2fx %10.1f ms %7.2fx %10.2fx\n", c.label, n,
                    wallBound, ratio(w.wall, wallBound), cpuBound, ratio(w.cpu, cpuBound),
                    ratio(std::max(0.0, w.cpu - cpuBound), e.cpu));
    }

    // Client and server take turns, so their CPU times roughly add up to the wall time;
    // what is left over is waiting that neither side accounts for.
    std::printf("\nwhere the wire side's wall time goes, per run\n");
    std::printf("%-38s %11s %11s %11s %11s %11s\n", "case", "wall", "client CPU", "of it sys",
                "server CPU", "rest");
    for (const Case& c : kCases) {
        const auto w = r.of(c.name, "wire");
        std::printf("%-38s %8.3f ms %8.3f ms %8.3f ms %8.3f ms %8.3f ms\n", c.label, w.wall, w.cpu,
                    w.system, w.server, w.wall - w.cpu - w.server);
    }
    const double fetchTrips = trips.value(QStringLiteral("fetch"));
    std::printf(
        "\nfetch: %.0f rows per fetch round trip after the execute; register: %.0f "
        "statements + commit\n",
        fetchTrips > 1 ? kNotices / (fetchTrips - 1) : 0.0,
        trips.value(QStringLiteral("register")) - 1);
    std::printf("fetch: heap held as Open returns: embedded %.1f MB, wire %.1f MB\n",
                r.of("fetch", "embedded").heldMb, r.of("fetch", "wire").heldMb);
    std::printf(
        "(goal: wire wall / (round trips x bare round trip) near 1x; \"CPU beyond\" is "
        "the client's CPU past its round trips against the embedded driver's whole "
        "CPU)\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchdata::prepareWindowEnvironment();
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    TApplication app(QStringList{QString::fromLocal8Bit(argv[0])});
    app.Initialize();
    g_answerer = std::make_shared<benchdata::SilentAnswerer>();
    app.setAnswerer(g_answerer);

    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    // Three copies of one database: the embedded side's, the wire server's, and the one
    // the counting server writes to.
    const QString embeddedDb = dir.filePath(QStringLiteral("embedded.db"));
    const QString wireDb = dir.filePath(QStringLiteral("wire.db"));
    const QString countDb = dir.filePath(QStringLiteral("count.db"));
    fillDatabase(embeddedDb);
    if (!QFile::copy(embeddedDb, wireDb) || !QFile::copy(embeddedDb, countDb))
        fail(QStringLiteral("cannot copy the database"));
    // A fresh account password per run; nothing built in.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);

    try {
        const QMap<QString, double> trips = countRoundTrips(dir.path(), countDb, password);
        ScriptedServer server(wireDb, QStringLiteral("bench"), password);
        if (server.port() == 0)
            fail(QStringLiteral("the scripted Oracle server did not start"));
        Client embedded(dir.path(), QStringLiteral("embedded"), embeddedDb, password);
        Client wire(dir.path(), QStringLiteral("wire"), server.address(), password, &server);

        for (const Case& c : kCases) {
            for (const auto& [side, client, runs] :
                 {std::tuple{"embedded", &embedded, c.embeddedRuns},
                  std::tuple{"wire", &wire, c.wireRuns}}) {
                const std::string name = std::string(c.name) + '/' + side;
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [client = client, op = c.op](benchmark::State& s) { measure(s, client, op); })
                    ->Iterations(runs)
                    ->Repetitions(kRepetitions)
                    ->ReportAggregatesOnly(true)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printTables(reporter, trips);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
    benchmark::Shutdown();
    return 0;
}
