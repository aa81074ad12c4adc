// TCABFile::ExtractAll against `cabextract` on the same 100 MB MSZIP cabinet, in one run.
// Prints the ratio of the mean wall times at the end (goal: at most 1.3).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>

#include "CabBenchArchive.h"
#include "platform/webupdate/CABFile.h"

// The current environment, passed to the spawned cabextract.
extern char** environ;

namespace {

const QString kRoot = QStringLiteral(CAB_BENCH_DIR);
const QString kArchive = kRoot + QStringLiteral("/bench100.cab");
const QString kOut = kRoot + QStringLiteral("/out");
constexpr size_t kBytes = 100u << 20;

// Wall time kept outside the benchmark library so main can compare the two tools after every run;
// value() is 0 until a run is counted.
struct Mean {
    double seconds = 0;
    int runs = 0;
    double value() const { return runs ? seconds / runs : 0; }
};
// Shared by both BM_TCABFile registrations, so the mean covers all six of its iterations.
Mean ours;
Mean baseline;

// Called with timing paused, so each extraction starts in an empty folder and the deletion is not
// timed.
void freshOut() {
    QDir(kOut).removeRecursively();
    QDir().mkpath(kOut);
}

void BM_TCABFile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        freshOut();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        TCABFile cab;
        cab.CABFile = kArchive;
        cab.TargetPath = kOut;
        if (!cab.ExtractAll())
            state.SkipWithError(cab.LastError().toStdString().c_str());
        ours.seconds += timer.nsecsElapsed() / 1e9;
        ++ours.runs;
    }
    // Three iterations of 100 MiB each report 314,572,800 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Cabextract(benchmark::State& state) {
    const QByteArray archive = kArchive.toLocal8Bit();
    const QByteArray out = kOut.toLocal8Bit();
    // Built once for every iteration; archive and out must outlive the loop, and posix_spawnp
    // takes non-const pointers, hence the casts.
    char* argv[] = {const_cast<char*>("cabextract"),
                    const_cast<char*>("-q"),
                    const_cast<char*>("-d"),
                    const_cast<char*>(out.constData()),
                    const_cast<char*>(archive.constData()),
                    nullptr};
    for (auto _ : state) {
        state.PauseTiming();
        freshOut();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        pid_t pid = 0;
        int status = -1;
        // Any of spawn failure, a mismatched waitpid, an abnormal exit or a nonzero exit code
        // marks the run failed; if the spawn fails, waitpid is not reached.
        if (posix_spawnp(&pid, "cabextract", nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("cabextract failed");
        baseline.seconds += timer.nsecsElapsed() / 1e9;
        ++baseline.runs;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// Alternating the two keeps disk-cache and frequency effects from favouring either.
BENCHMARK(BM_Cabextract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TCABFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Cabextract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TCABFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The archive is made before any benchmark starts, so building it is never timed.
    ensureBenchArchive(kArchive.toStdString(), kBytes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(kOut).removeRecursively();
    // The ratio is printed only when both tools ran; e.g. 1.2 s against 1.0 s prints 1.20.
    if (ours.runs && baseline.runs) {
        std::printf("TCABFile/cabextract wall-time ratio: %.2f (goal <= 1.30)\n",
                    ours.value() / baseline.value());
    }
    return 0;
}
