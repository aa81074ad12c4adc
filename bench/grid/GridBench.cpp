// Painting the visible cells of a long list against a short one in the same view.
// The long run reports "ratio" (its paint time over the short one's) and "ratio_per_cell";
// both should stay near 1: painting must not depend on the number of rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <ctime>

#include "controls/Ustrgrid.h"
#include "platform/ui/GridPainter.h"

namespace {

const QSize kView(400, 200);  // ten rows of 20 fill it, so both lists paint the same cells
double g_shortNs = 0;
int g_shortCells = 0;

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours.
double threadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void fill(TXStrGrid& g, int rows) {
    g.SetColCount(3);
    g.SetFixedCols(0);
    g.SetDefaultRowHeight(20);
    g.SetRowCount(rows);
    g.SetColor(clSilver);
    g.SetGrid3D(true);
    g.SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRowSelect);
    g.AlignCenterCols() = {"0"};
    g.AlignRightCols() = {"2"};
    for (int r = 1; r < rows; ++r) {
        g.SetCells(0, r, QString::number(r).rightJustified(8, QLatin1Char('0')));
        g.SetCells(1, r, QStringLiteral("매장 %1").arg(r % 10));
        g.SetCells(2, r, QStringLiteral("20240101"));
    }
    g.SetRow(rows / 2);  // the current row somewhere in the middle
}

// Paints the view over and over; returns the CPU time of one paint.
double paintNs(benchmark::State& state, int rows, int& cells) {
    TXStrGrid grid;
    fill(grid, rows);
    grid.SetTopRow(rows / 2);
    QImage img(kView, QImage::Format_RGB32);
    QPainter painter(&img);
    TCanvas canvas(&painter);
    const double start = threadNs();
    for (auto _ : state) {
        cells = GridPainter(grid).Paint(canvas, QRect(QPoint(0, 0), kView), kView);
        benchmark::DoNotOptimize(cells);
    }
    const double ns = threadNs() - start;
    state.counters["cells"] = cells;
    return ns / static_cast<double>(state.iterations());
}

void BM_PaintShortList(benchmark::State& state) {
    g_shortNs = paintNs(state, 10, g_shortCells);
}

void BM_PaintLongList(benchmark::State& state) {
    int cells = 0;
    const double ns = paintNs(state, 100000, cells);
    if (g_shortNs > 0 && g_shortCells > 0 && cells > 0) {
        // The long list fills the view, the short one only its first rows.
        state.counters["ratio"] = ns / g_shortNs;
        state.counters["ratio_per_cell"] = (ns / cells) / (g_shortNs / g_shortCells);
    }
}

}  // namespace

BENCHMARK(BM_PaintShortList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintLongList)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
