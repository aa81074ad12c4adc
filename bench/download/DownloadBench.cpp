// A 200 MB file fetched through the update window's own run (RunUpdate with its progress,
// status and download handlers, the component's per-block message pumping and hashing, the
// swap into the program folder) against the curl command fetching the same file from the same
// loopback server into the same folder, taking turns in the same process. Reports both
// median throughputs and their ratio (goal: at least 0.7).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <vector>

#include "BenchData.h"
#include "db/Schema.h"
#include "platform/ui/Application.h"
#include "platform/webupdate/ControlFile.h"
#include "platform/webupdate/DownloadHash.h"
#include "platform/webupdate/Signature.h"
#include "platform/webupdate/WebUpdate.h"
#include "support/FtpServer.h"
#include "update/ZZUPDATE.h"

namespace {

constexpr qint64 kFileBytes = 200LL * 1024 * 1024;

struct Setup {
    QString served, appDir, publicKey, root;
    std::unique_ptr<FtpServer> server;
};
Setup* g_setup = nullptr;
benchdata::SilentAnswerer* answerer = nullptr;  // any message box means the run failed

void writeBigFile(const QString& path, DownloadHash& hash) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 9));
    for (qint64 done = 0; done < kFileBytes; done += block.size()) {
        block[0] = char(done >> 20);
        f.write(block);
        hash.addData(block.constData(), block.size());
    }
}

void prepare(Setup& s) {
    const QString root = QStringLiteral(NOTICES_BINARY_DIR "/bench-download");
    QDir(root).removeRecursively();
    s.root = root;
    s.served = root + "/served";
    s.appDir = root + "/app";
    QDir().mkpath(s.served);
    QDir().mkpath(s.appDir);
    DownloadHash hash;
    writeBigFile(s.served + "/BIG.BIN", hash);

    if (sodium_init() < 0)
        qFatal("libsodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    MinisignSecretKey key;
    key.keyId = QByteArray(8, '\x42');
    key.secretKey = QByteArray(reinterpret_cast<const char*>(sk), sizeof sk);
    s.publicKey = QString::fromLatin1(
        (QByteArray("Ed") + key.keyId + QByteArray(reinterpret_cast<const char*>(pk), sizeof pk))
            .toBase64());
    UpdateManifest manifest;
    manifest.sequence = 1;
    manifest.files.append({"BIG.BIN", "", kFileBytes, hash.result(), false});
    const QByteArray control = formatControlFile(manifest);
    QFile upi(s.served + "/BENCH.UPI");
    upi.open(QIODevice::WriteOnly);
    upi.write(control);
    QFile sig(s.served + "/BENCH.UPI.minisig");
    sig.open(QIODevice::WriteOnly);
    sig.write(signMinisign(control, key, "timestamp:0 file:BENCH.UPI sequence:1", "bench"));

    // The update window's own settings: its database (no rows needed, the check is not run)
    // and the publisher's key.
    const QString dbPath = root + "/bench.db";
    db::createSchema(dbPath);
    QFile settings(root + "/notices.ini");
    settings.open(QIODevice::WriteOnly);
    settings.write("[update]\nServer=" + dbPath.toUtf8() +
                   "\nUsername=bench\nUpdatePublicKey=" + s.publicKey.toUtf8() + "\n");
    settings.close();
    qputenv("NOTICES_CONFIG", (root + "/notices.ini").toUtf8());
    qputenv("NOTICES_UPDATE_PASSWORD", "");
    Application->setExeName(s.appDir + "/BENCH");

    FtpServerOptions options;
    options.root = s.served;
    s.server = std::make_unique<FtpServer>(options);
    if (!s.server->start())
        qFatal("FTP server did not start: %s", qPrintable(s.server->errors()));
}

double curlSeconds(const Setup& s) {
    QProcess curl;
    // Active mode like the update run; the test server's account is not a secret.
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/BIG.BIN").arg(s.server->port());
    QElapsedTimer t;
    t.start();
    // Saved to disk like the run's copy, beside it.
    const QString out = s.appDir + "/curl-copy.bin";
    curl.start("curl", {"-s", "-S", "-P", "-", "-u", "tester:secret", "-o", out, url});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    const double seconds = t.nsecsElapsed() / 1e9;
    QFile::remove(out);
    return seconds;
}

double runSeconds(const Setup& s) {
    QFile::remove(s.appDir + "/BIG.BIN");
    TZZUpdateForm form;
    form.FtpHost = s.server->host();
    form.FtpPort = QString::number(s.server->port());
    form.FtpUserName = "tester";
    form.FtpPassword = "secret";
    form.FtpFolder = ".";
    form.ControlFileName = "BENCH.UPI";
    form.Show();
    QElapsedTimer t;
    t.start();
    form.RunUpdate();
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!answerer->last.isEmpty() || QFileInfo(s.appDir + "/BIG.BIN").size() != kFileBytes)
        qFatal("run failed: %s", qPrintable(answerer->last));
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The machine is shared, so single runs swing widely: each iteration runs both, taking turns
// at going first, and the ratio is that of the medians.
void BM_DownloadRunVsCurl(benchmark::State& state) {
    std::vector<double> curl, run;
    for (auto _ : state) {
        const bool curlFirst = curl.size() % 2 == 0;
        const double c0 = curlFirst ? curlSeconds(*g_setup) : 0;
        const double r = runSeconds(*g_setup);
        const double c = curlFirst ? c0 : curlSeconds(*g_setup);
        curl.push_back(c);
        run.push_back(r);
        state.SetIterationTime(r);
    }
    const double mb = double(kFileBytes) / (1 << 20);
    state.counters["curl_MBps"] = mb / median(curl);
    state.counters["run_MBps"] = mb / median(run);
    // Throughput of the run relative to curl's: goal at least 0.7.
    state.counters["ratio"] = median(curl) / median(run);
}
BENCHMARK(BM_DownloadRunVsCurl)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchdata::prepareWindowEnvironment();
    QApplication qapp(argc, argv);
    TApplication app(QStringList{QString::fromLocal8Bit(argv[0])});
    auto silent = std::make_shared<benchdata::SilentAnswerer>();
    answerer = silent.get();
    app.setAnswerer(silent);
    app.Initialize();
    Setup setup;
    prepare(setup);
    g_setup = &setup;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setup = nullptr;
    return 0;
}
