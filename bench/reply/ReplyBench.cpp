// Reassembling one long value from the DATA packets of a reply: 64 packets against 1024 in
// the same run. The long run reports "ratio_per_byte" (its time per byte over the short
// one's), which should stay a small constant (about 2 here, the larger value missing the
// caches): putting a reply together must cost in proportion to its size, not to its size
// times its number of packets (copying the buffer per packet gave 31).
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "platform/oracle/net/TtcBuffer.h"

namespace {

constexpr int kPacket = 8192 - 10;  // the payload of a DATA packet of the usual size
double g_shortNsPerByte = 0;

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours.
double threadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// A value of `packets` packets' worth sent as a long value in one chunk (its length may
// go up to 16 MiB), cut into packets.
std::vector<QByteArray> reply(int packets) {
    const QByteArray value(packets * kPacket - 64, 'x');
    TtcWriter w;
    w.ub1(0xFE);
    w.ub(static_cast<std::uint64_t>(value.size()));
    w.raw(value);
    w.ub(0);
    std::vector<QByteArray> out;
    for (qsizetype at = 0; at < w.bytes().size(); at += kPacket)
        out.push_back(w.bytes().mid(at, kPacket));
    return out;
}

// Reads the value over and over; returns the CPU time per byte.
double readNsPerByte(benchmark::State& state, int packets) {
    const std::vector<QByteArray> parts = reply(packets);
    qsizetype bytes = 0;
    const double start = threadNs();
    for (auto _ : state) {
        std::size_t next = 1;
        TtcReader r(parts[0],
                    [&](bool&) { return next < parts.size() ? parts[next++] : QByteArray(); });
        bytes = r.bytesWithLength().size();
        benchmark::DoNotOptimize(bytes);
    }
    const double ns = threadNs() - start;
    state.counters["bytes"] = static_cast<double>(bytes);
    return ns / static_cast<double>(state.iterations()) / static_cast<double>(bytes);
}

void BM_ReadValueOf64Packets(benchmark::State& state) {
    g_shortNsPerByte = readNsPerByte(state, 64);
}

void BM_ReadValueOf1024Packets(benchmark::State& state) {
    const double nsPerByte = readNsPerByte(state, 1024);
    if (g_shortNsPerByte > 0)
        state.counters["ratio_per_byte"] = nsPerByte / g_shortNsPerByte;
}

}  // namespace

BENCHMARK(BM_ReadValueOf64Packets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadValueOf1024Packets)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
