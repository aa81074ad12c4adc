// The main window over a slow link: TForm2 against the scripted Oracle server through a
// proxy that holds every byte 0, 5 or 15 ms in each direction (a 0, 10 or 30 ms round trip).
// Each run starts from the same database (100,000 notices, 2,000 stores, notice 00000001
// sent to all of them) and goes through what a user at head office does: open the window,
// enter the registered mode, show the notice with 2,000 stores, delete a notice, register a
// notice to every store, rewrite it. The proxy counts the round trips of each step, and of
// each call of the registration and the rewrite. The tables set each step's time against the
// 0 ms run of the same program run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "BenchData.h"
#include "CallTrace.h"
#include "DelayProxy.h"
#include "ScriptedServer.h"
#include "controls/Ustrgrid.h"
#include "notices/Unit2.h"
#include "platform/oracle/Ora.h"
#include "platform/ui/Application.h"
#include "platform/ui/StdCtrls.h"

namespace {

constexpr int kNotices = 100000;
constexpr int kStores = 2000;
const int kDelaysMs[] = {0, 5, 15};

QString g_template;  // the filled database every run starts from
QString g_dir;
QString g_password;
std::shared_ptr<benchdata::SilentAnswerer> g_answerer;

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "latency_bench: %s\n", qPrintable(what));
    std::exit(1);
}

struct Step {
    const char* name;
    const char* label;
    double goalMs;  // at a 10 ms round trip (5 ms each way); 0: none set
};
const Step kSteps[] = {
    {"open", "open with 2,000 stores", 300},
    {"registered", "registered mode, 100,000 notices", 2000},
    {"detail", "detail of a notice with 2,000 stores", 200},
    {"delete", "delete", 0},
    {"register", "register to 2,000 stores", 1000},
    {"rewrite", "rewrite a notice of 2,000 stores", 0},
};

// The calls of the registration and the rewrite, as the last run made them.
std::map<std::string, std::vector<CallTrace::Call>> g_calls;

// One run at one delay: its own copy of the database, server, proxy and window.
class Run {
public:
    explicit Run(int delayMs) {
        db_ = QDir(g_dir).filePath(QStringLiteral("run-%1.db").arg(delayMs));
        QFile::remove(db_);
        QFile::remove(db_ + QStringLiteral("-wal"));
        if (!QFile::copy(g_template, db_))
            fail(QStringLiteral("cannot copy the database"));
        server_ =
            std::make_unique<benchdata::ScriptedServer>(db_, QStringLiteral("bench"), g_password);
        if (server_->port() == 0)
            fail(QStringLiteral("the scripted Oracle server did not start"));
        proxy_ = std::make_unique<DelayProxy>(server_->port(), std::chrono::milliseconds(delayMs));
        if (proxy_->port() == 0)
            fail(QStringLiteral("the delay proxy did not start"));
        // The window reads its server from the settings file and its password from the
        // environment, as at a site.
        const QString ini = QDir(g_dir).filePath(QStringLiteral("latency.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write ") + ini);
        f.write(QStringLiteral("[main]\nServer=127.0.0.1:%1:ORCL\nUsername=bench\n")
                    .arg(proxy_->port())
                    .toUtf8());
        f.close();
        qputenv("NOTICES_CONFIG", ini.toUtf8());
    }
    ~Run() {
        trace_.reset();
        form_.reset();
        proxy_.reset();
        server_.reset();
        QFile::remove(db_);
    }

    // Runs a step; its wall time in ms and the round trips it made.
    template <typename Body>
    std::pair<double, double> measure(const char* name, Body&& body) {
        if (trace_)
            trace_->take();
        const long trips = proxy_->roundTrips();
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (!ok_)
            fail(
                QStringLiteral("%1: wrong result (%2)").arg(QLatin1String(name), g_answerer->last));
        if (trace_)
            g_calls[name] = trace_->take();
        return {took.count(), static_cast<double>(proxy_->roundTrips() - trips)};
    }

    void open() {
        qputenv("NOTICES_MAIN_PASSWORD", g_password.toUtf8());
        form_ = std::make_unique<TForm2>();
        qunsetenv("NOTICES_MAIN_PASSWORD");
        form_->Show();
        QCoreApplication::processEvents();
        trace_ = std::make_unique<CallTrace>(*proxy_, *form_->OraQuery1);
        ok_ = form_->XStrGrid2->RowCount() - 1 == kStores;
    }
    void registeredMode() {
        form_->RadioGroup1->ClickItem(1);
        ok_ = form_->XStrGrid1->RowCount() - 1 == kNotices;
    }
    // The oldest notice, sent to every store: the list's last row.
    void detail() {
        form_->XStrGrid1->SetRow(form_->XStrGrid1->RowCount() - 1);
        form_->XStrGrid1Click();
        ok_ = form_->XStrGrid3->RowCount() - 1 == kStores;
    }
    // The newest notice; choosing it (its detail) is not part of the step.
    void chooseNewest() {
        form_->XStrGrid1->SetRow(1);
        form_->XStrGrid1Click();
    }
    void deleteNotice() {
        g_answerer->last.clear();
        form_->SpeedButton2Click();
        ok_ = g_answerer->last == QStringLiteral("삭제되었습니다.");
    }
    // New mode, every store listed as a target; not part of the step.
    void prepareNewNotice() {
        form_->RadioGroup1->ClickItem(0);
        form_->Edit1->SetText(QStringLiteral("전 매장 공지"));
        form_->memo1->SetText(QStringLiteral("영업시간 변경 안내"));
        form_->N3Click();
    }
    void registerNotice() {
        g_answerer->last.clear();
        form_->SpeedButton1Click();
        ok_ = g_answerer->last == QStringLiteral("정상적으로 등록되었습니다.");
    }
    // The notice just registered on screen in the registered mode, its title changed; not
    // part of the step.
    void prepareRewrite() {
        form_->RadioGroup1->ClickItem(1);
        chooseNewest();
        form_->Edit1->SetText(QStringLiteral("전 매장 공지 (수정)"));
    }

private:
    QString db_;
    std::unique_ptr<benchdata::ScriptedServer> server_;
    std::unique_ptr<DelayProxy> proxy_;
    std::unique_ptr<TForm2> form_;
    std::unique_ptr<CallTrace> trace_;
    bool ok_ = false;
};

// The first window of the process pays for setting up fonts and styles; one opened on the
// template through the embedded driver takes that out of the 0 ms run.
void warmUp() {
    const QString ini = QDir(g_dir).filePath(QStringLiteral("warm-up.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write ") + ini);
    f.write(QStringLiteral("[main]\nServer=%1\n").arg(g_template).toUtf8());
    f.close();
    qputenv("NOTICES_CONFIG", ini.toUtf8());
    TForm2 form;
    form.Show();
    QCoreApplication::processEvents();
}

void BM_Latency(benchmark::State& state) {
    const int delayMs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Run run(delayMs);
        auto record = [&state](const char* name, std::pair<double, double> result) {
            state.counters[std::string(name) + "_ms"] = result.first;
            state.counters[std::string(name) + "_trips"] = result.second;
        };
        record("open", run.measure("open", [&] { run.open(); }));
        record("registered", run.measure("registered", [&] { run.registeredMode(); }));
        record("detail", run.measure("detail", [&] { run.detail(); }));
        run.chooseNewest();
        record("delete", run.measure("delete", [&] { run.deleteNotice(); }));
        run.prepareNewNotice();
        record("register", run.measure("register", [&] { run.registerNotice(); }));
        run.prepareRewrite();
        record("rewrite", run.measure("rewrite", [&] { run.registerNotice(); }));
    }
}

// Keeps each delay's counters: the median of its repetitions, or its one run.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            QMap<QString, double>& values = byDelay[r.run_name.args];
            for (const auto& [name, counter] : r.counters)
                values[QString::fromStdString(name)] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    QMap<std::string, QMap<QString, double>> byDelay;  // by "delay_ms:N"
};

// A Markdown table, as the README shows it.
void printTable(const TableReporter& reporter) {
    auto values = [&](int delay) {
        return reporter.byDelay.value("delay_ms:" + std::to_string(delay));
    };
    const QMap<QString, double> base = values(0);
    std::printf(
        "\nTForm2 through the delay proxy to the scripted server: each step's wall time "
        "and round trips, and its time against the 0 ms run\n\n");
    std::printf("| step | round trips |");
    for (const int delay : kDelaysMs)
        std::printf(" %d ms each way |", delay);
    std::printf(" goal at a 10 ms round trip |\n|---|--:|");
    for (std::size_t i = 0; i < std::size(kDelaysMs); ++i)
        std::printf("--:|");
    std::printf("--:|\n");
    for (const Step& step : kSteps) {
        const QString ms = QLatin1String(step.name) + QStringLiteral("_ms");
        const QString trips = QLatin1String(step.name) + QStringLiteral("_trips");
        QStringList counts;  // the same at every delay, unless something is amiss
        for (const int delay : kDelaysMs) {
            const QString n = QString::number(values(delay).value(trips), 'f', 0);
            if (!counts.contains(n))
                counts << n;
        }
        std::printf("| %s | %s |", step.label, qPrintable(counts.join(QStringLiteral(" / "))));
        for (const int delay : kDelaysMs) {
            const double t = values(delay).value(ms), t0 = base.value(ms);
            if (delay == 0)
                std::printf(" %.0f ms |", t);
            else
                std::printf(" %.0f ms (%.1fx) |", t, t0 > 0 ? t / t0 : 0.0);
        }
        if (step.goalMs > 0)
            std::printf(" %.1f s |\n", step.goalMs / 1000);
        else
            std::printf(" |\n");
    }
}

// Each call of the registration and the rewrite: what it carried, its round trips and why
// it could not ride on another.
void printCalls() {
    for (const char* step : {"register", "rewrite"}) {
        std::printf("\nThe calls of \"%s\" to the scripted server\n\n", step);
        printCallTable(g_calls[step]);
    }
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
    g_dir = dir.path();
    g_template = dir.filePath(QStringLiteral("template.db"));
    benchdata::fillDatabase(g_template, kNotices, kStores, kStores);
    // A fresh account password per run; nothing built in.
    g_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    warmUp();

    for (const int delay : kDelaysMs) {
        benchmark::RegisterBenchmark("latency", BM_Latency)
            ->ArgName("delay_ms")
            ->Arg(delay)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    printCalls();
    benchmark::Shutdown();
    return 0;
}
