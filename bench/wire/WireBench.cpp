// The wire driver over loopback against the embedded driver, in the same run: one bare
// round trip, fetching 100,000 notices through TOraQuery, and the main window registering
// a notice to 10,000 stores (TForm2 driven as a user would, the session pointed at the
// scripted server). The wire side's time is then set against the round trips it has to
// make, counted by a second server that records every call it receives.
//
// The server is a Python script, so its time dominates the wire side's wall time; the CPU
// column is this thread's own time, i.e. what the driver and the window cost the client.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <memory>

#include "WireSetup.h"
#include "controls/Ustrgrid.h"
#include "notices/Unit2.h"
#include "platform/oracle/Ora.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"

using namespace wirebench;

namespace {

const QString kRoundTripSql = QStringLiteral("SELECT 1 FROM dual");
const QString kListSql =
    QStringLiteral("SELECT 공지번호,제목,시작일,종료일 FROM 공지사항 order by 공지번호 Desc");
const QString kRegistered = QStringLiteral("정상적으로 등록되었습니다.");

constexpr int kRoundTrips = 2000;
constexpr int kEmbeddedRuns = 10;
constexpr int kWireRuns = 3;  // each takes seconds against the Python server

// Every box gets OK at once, unseen; the last text tells whether a registration went in.
class SilentAnswerer : public MessageBoxAnswerer {
public:
    int answer(const MessageBoxRequest& request) override {
        last = request.text;
        return IDOK;
    }
    QString last;
};
std::shared_ptr<SilentAnswerer> g_answerer;

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "wire_bench: %s\n", qPrintable(what));
    std::exit(1);
}

void setStatement(TOraQuery& q, const QString& sql) {
    q.Close();
    q.SQL.Clear();
    q.SQL.Add(sql);
}

// One driver's side: a session with a query for the round trip and the fetch, and a main
// window of its own, both on the same server text.
class Client {
public:
    Client(const QString& dir, const QString& name, const QString& server, const QString& password)
        : session_(nullptr) {
        session_.Server = server;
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
        f.write(QStringLiteral("[main]\nServer=%1\nUsername=bench\n").arg(server).toUtf8());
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

    void roundTrip() {
        setStatement(query_, kRoundTripSql);
        query_.Open();
        benchmark::DoNotOptimize(query_.Fields(0).AsString());
    }

    int fetchNotices() {
        static const QString no = QStringLiteral("공지번호"), title = QStringLiteral("제목"),
                             start = QStringLiteral("시작일"), end = QStringLiteral("종료일");
        setStatement(query_, kListSql);
        query_.Open();
        while (!query_.Eof()) {
            benchmark::DoNotOptimize(query_.FieldByName(no).AsString());
            benchmark::DoNotOptimize(query_.FieldByName(title).AsString());
            benchmark::DoNotOptimize(query_.FieldByName(start).AsString());
            benchmark::DoNotOptimize(query_.FieldByName(end).AsString());
            query_.Next();
        }
        return query_.RecordCount();
    }

    // "등록": next number, the notice, one target row per store, commit.
    bool registerNotice() {
        g_answerer->last.clear();
        form_->SpeedButton1Click();
        return g_answerer->last == kRegistered;
    }

private:
    TOraSession session_;
    TOraQuery query_;
    std::unique_ptr<TForm2> form_;
};

void runRoundTrips(benchmark::State& state, Client* client) {
    for (auto _ : state)
        client->roundTrip();
}

void runFetch(benchmark::State& state, Client* client) {
    for (auto _ : state) {
        if (client->fetchNotices() != kNotices)
            state.SkipWithError("row count");
    }
}

void runRegister(benchmark::State& state, Client* client) {
    for (auto _ : state) {
        if (!client->registerNotice())
            state.SkipWithError("registration failed");
    }
}

// Round trips the wire side makes per case, from a server that records each call.
struct RoundTripCounts {
    double roundTrip = 0, fetch = 0, registration = 0;
};

RoundTripCounts countRoundTrips(const QString& dir, const QString& dbPath,
                                const QString& password) {
    ScriptedServer server(dbPath, QStringLiteral("bench"), password,
                          QDir(dir).filePath(QStringLiteral("calls.hex")));
    if (server.port() == 0)
        fail(QStringLiteral("the counting server did not start"));
    Client client(dir, QStringLiteral("counting"), server.address(), password);
    RoundTripCounts counts;
    constexpr int kSamples = 100;
    qint64 before = server.callsReceived();
    for (int i = 0; i < kSamples; ++i)
        client.roundTrip();
    counts.roundTrip = double(server.callsReceived() - before) / kSamples;
    before = server.callsReceived();
    if (client.fetchNotices() != kNotices)
        fail(QStringLiteral("counting: wrong row count"));
    counts.fetch = double(server.callsReceived() - before);
    before = server.callsReceived();
    if (!client.registerNotice())
        fail(QStringLiteral("counting: registration failed: ") + g_answerer->last);
    counts.registration = double(server.callsReceived() - before);
    return counts;
}

// Keeps wall and CPU time per iteration of each benchmark, in milliseconds.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 0, cpu = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const double toMs = benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                benchmark::GetTimeUnitMultiplier(r.time_unit);
            ms[QString::fromStdString(r.benchmark_name()).section('/', 0, 1)] = {
                r.GetAdjustedRealTime() * toMs, r.GetAdjustedCPUTime() * toMs};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    Times of(const char* name) const { return ms.value(QString::fromLatin1(name)); }
    QMap<QString, Times> ms;
};

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

void printTables(const RatioReporter& r, const RoundTripCounts& trips) {
    struct Case {
        const char* label;
        const char* name;
        double trips;
    };
    const Case cases[] = {
        {"bare round trip (SELECT 1 FROM dual)", "round_trip", trips.roundTrip},
        {"fetch 100,000 notices (TOraQuery)", "fetch", trips.fetch},
        {"register to 10,000 stores (TForm2)", "register", trips.registration},
    };
    auto side = [&](const char* name, const char* driver) {
        return r.of(
            qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(name), QLatin1String(driver))));
    };
    std::printf("\nwire driver (loopback, scripted server) / embedded driver, per operation\n");
    std::printf("%-38s %11s %11s %7s %11s %11s %7s\n", "case", "emb wall", "wire wall", "ratio",
                "emb CPU", "wire CPU", "ratio");
    for (const Case& c : cases) {
        const auto e = side(c.name, "embedded"), w = side(c.name, "wire");
        std::printf("%-38s %8.3f ms %8.3f ms %6.1fx %8.3f ms %8.3f ms %6.1fx\n", c.label, e.wall,
                    w.wall, ratio(w.wall, e.wall), e.cpu, w.cpu, ratio(w.cpu, e.cpu));
    }
    const auto rt = side("round_trip", "wire");
    std::printf(
        "\nwire side against the round trips it makes (one round trip: %.1f us wall, "
        "%.1f us client CPU)\n",
        rt.wall * 1000, rt.cpu * 1000);
    std::printf("%-38s %11s %13s %9s %13s %9s\n", "case", "round trips", "trips x rt", "wall /",
                "trips x rt", "CPU /");
    std::printf("%-38s %11s %13s %9s %13s %9s\n", "", "(counted)", "wall", "that", "CPU", "that");
    for (const Case& c : cases) {
        const auto w = side(c.name, "wire");
        const double wallBound = c.trips * rt.wall, cpuBound = c.trips * rt.cpu;
        std::printf("%-38s %11.0f %10.1f ms %8.2fx %10.1f ms %8.2fx\n", c.label, c.trips, wallBound,
                    ratio(w.wall, wallBound), cpuBound, ratio(w.cpu, cpuBound));
    }
    std::printf("\nfetch: %.0f rows per round trip; register: %.0f statements + commit\n",
                trips.fetch > 1 ? kNotices / (trips.fetch - 1) : 0.0, trips.registration - 1);
    std::printf("(goal: wall / (round trips x round trip) near 1x)\n");
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                                   ? qgetenv("QT_QPA_PLATFORM")
                                   : QByteArray("offscreen"));
    qputenv("NOTICES_NO_KEYRING", "1");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    TApplication app(QStringList{QString::fromLocal8Bit(argv[0])});
    app.Initialize();
    g_answerer = std::make_shared<SilentAnswerer>();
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
        const RoundTripCounts trips = countRoundTrips(dir.path(), countDb, password);
        ScriptedServer server(wireDb, QStringLiteral("bench"), password);
        if (server.port() == 0)
            fail(QStringLiteral("the scripted Oracle server did not start"));
        Client embedded(dir.path(), QStringLiteral("embedded"), embeddedDb, password);
        Client wire(dir.path(), QStringLiteral("wire"), server.address(), password);

        const auto add = [](const char* name, void (*fn)(benchmark::State&, Client*),
                            Client* client, int iterations) {
            benchmark::RegisterBenchmark(name, fn, client)
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond);
        };
        add("round_trip/embedded", runRoundTrips, &embedded, kRoundTrips);
        add("round_trip/wire", runRoundTrips, &wire, kRoundTrips);
        add("fetch/embedded", runFetch, &embedded, kEmbeddedRuns);
        add("fetch/wire", runFetch, &wire, kWireRuns);
        add("register/embedded", runRegister, &embedded, kEmbeddedRuns);
        add("register/wire", runRegister, &wire, kWireRuns);

        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printTables(reporter, trips);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
    benchmark::Shutdown();
    return 0;
}
