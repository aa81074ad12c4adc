// Cuts from outside: the real tool, updater and the build it starts run under the counting
// tracer (tests/tools/cuttrace), and every one of them is killed at once before the Nth
// system call that changes a file in the program folder, counted across all of them. After
// each cut, before any restart, the folder must be one whole build or carry a journal that
// says what is mixed, and the record may name the update only with build 2 wholly in; one
// ordinary start later build 2 is whole, recorded, and nothing of the update is left.
//
// The suite runs a deterministic sample (every call on the journal, every rename into place,
// six evenly spread others); NOTICES_FULL_CUT_SWEEP=1 runs every call.
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>

#include "EndToEndFixture.h"
#include "platform/os/Process.h"
#include "platform/webupdate/DownloadHash.h"

namespace {

bool fullSweep() {
    return qEnvironmentVariableIntValue("NOTICES_FULL_CUT_SWEEP") == 1;
}

class UpdateCutTest : public EndToEndFixture {
protected:
    void SetUp() override {
        EndToEndFixture::SetUp();
        prepare("\nbuild 2\n");
    }
    // Build 1 afresh, never updated: no record, no logs.
    void reset() {
        installBuild1();
        QFile::remove(appPath("standin.INI"));
        QFile::remove(logPath());
    }
    // The calls a quick sweep cuts before: the steps of the journal, every rename into the
    // program folder (the record's last), and `spread` more evenly spread over the run.
    static QList<qint64> sample(const TracedRun& whole, int spread) {
        QSet<qint64> picked;
        for (const QString& line : whole.calls) {
            const qint64 n = line.section(' ', 0, 0).toLongLong();
            const QString call = line.section(' ', 2, 2);
            const QString path = line.section(' ', 3);
            if (path.contains("notices-update.journal") ||
                (call.startsWith("rename") && !path.contains("/.notices-update/")))
                picked.insert(n);
        }
        for (int i = 1; i <= spread; ++i)
            picked.insert(std::max<qint64>(1, whole.total * i / (spread + 1)));
        QList<qint64> out(picked.begin(), picked.end());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Mid-swap: of the files the journal names, some are in (the new file at the target) and
    // some are not yet.
    void expectSomeFilesMoved(const std::string& where) {
        updatejournal::Journal journal;
        ASSERT_EQ(updatejournal::load(appDir, journal), updatejournal::Found::Readable) << where;
        ASSERT_EQ(journal.state, updatejournal::Journal::Swapping) << where;
        QStringList moved, waiting;
        for (const updatejournal::Entry& e : journal.entries)
            (DownloadHash::ofFile(appPath(e.target)) == e.sha256 ? moved : waiting) << e.target;
        EXPECT_FALSE(moved.isEmpty()) << where << ": no file moved yet";
        EXPECT_FALSE(waiting.isEmpty()) << where << ": every file moved already";
    }
    std::string where(const TracedRun& run, const char* what) const {
        return std::string(what) + " cut before " + run.cutCall.toStdString();
    }
};

TEST_F(UpdateCutTest, CutBeforeEveryChangeLeavesOneBuildAndOneStartCompletesIt) {
    QElapsedTimer clock;
    clock.start();
    reset();
    const TracedRun whole = traced();
    ASSERT_GT(whole.total, 20) << lines(whole.calls);
    expectBuild2Whole("the run that was not cut");

    const QList<qint64> cuts = fullSweep() ? QList<qint64>() : sample(whole, 6);
    int cutRuns = 0, journalLeft = 0;
    for (qint64 i = 0;; ++i) {
        const qint64 n = fullSweep() ? i + 1 : (i < cuts.size() ? cuts.at(i) : 0);
        if (n == 0)
            break;
        reset();
        const TracedRun run = traced({}, n);
        if (run.cutAt == 0) {
            // The run did all its changes before the Nth: the sweep has reached the end.
            expectBuild2Whole("a run with fewer calls than " + std::to_string(n));
            if (fullSweep())
                break;
            continue;
        }
        ++cutRuns;
        expectCutState(where(run, "the run"));
        journalLeft += QFile::exists(updatejournal::journalPath(appDir));
        traced();
        expectBuild2Whole(where(run, "the start after the run"));
        if (HasFailure())
            break;
    }
    EXPECT_GT(journalLeft, 0) << "no cut fell inside the swap";
    RecordProperty("counted_calls", std::to_string(whole.total));
    RecordProperty("cuts", std::to_string(cutRuns));
    RecordProperty("seconds", std::to_string(clock.elapsed() / 1000));
    std::printf("cut sweep (%s): %lld counted calls, %d cuts, %lld s\n",
                fullSweep() ? "full" : "quick", whole.total, cutRuns, clock.elapsed() / 1000);
}

// The start after a cut mends the folder; that start is cut the same way, before each of its
// own changes, from a folder a cut left mid-swap (the full sweep: also after the hand-over and
// after the swap was done).
TEST_F(UpdateCutTest, TheRecoveringStartCutBeforeEveryChange) {
    QElapsedTimer clock;
    clock.start();
    reset();
    const TracedRun whole = traced();
    ASSERT_GT(whole.total, 20);
    // Where the updater's journal says swapping with files already in, and where it says done.
    QList<qint64> firsts;
    qint64 journals = 0, midSwap = 0;
    for (const QString& line : whole.calls) {
        if (line.section(' ', 2, 2).startsWith("rename") &&
            line.section(' ', 3).endsWith("/notices-update.journal")) {
            ++journals;
            // 1: the hand-over; 2: swapping; 3: done.
            if (journals >= 2 || fullSweep())
                firsts << line.section(' ', 0, 0).toLongLong() + (journals == 2 ? 3 : 1);
            if (journals == 2)
                midSwap = firsts.last();
        }
    }
    ASSERT_GE(firsts.size(), 2) << lines(whole.calls);
    if (!fullSweep())
        firsts = {midSwap};  // mid-swap; the full sweep also after done and at the hand-over
    int cutRuns = 0;
    for (const qint64 first : firsts) {
        for (qint64 m = 1;; ++m) {
            reset();
            const TracedRun cut = traced({}, first);
            ASSERT_GT(cut.cutAt, 0);
            ASSERT_TRUE(QFile::exists(updatejournal::journalPath(appDir))) << where(cut, "the run");
            if (first == midSwap)
                expectSomeFilesMoved(where(cut, "the run"));
            // The recovering start alone: with the pass switched off nothing is fetched.
            const TracedRun recovery = traced({"NOTUPDATE"}, m);
            if (recovery.cutAt == 0)
                break;
            ++cutRuns;
            const std::string at = where(cut, "the run") + ", then " + where(recovery, "recovery");
            expectCutState(at);
            traced();
            expectBuild2Whole(at + ", then one start");
            if (HasFailure())
                return;
        }
    }
    std::printf("recovery cut sweep (%s): %d cuts, %lld s\n", fullSweep() ? "full" : "quick",
                cutRuns, clock.elapsed() / 1000);
}

// A cut at the hand-over leaves a journal naming the tool. After a reboot that process id
// may belong to another process, or within one boot to a later one: either way it is not
// the tool, and the start recovers and updates instead of waiting for it to end.
TEST_F(UpdateCutTest, AHandOverNamingAReusedProcessIdIsRecovered) {
    reset();
    const TracedRun whole = traced();
    qint64 afterHandover = 0;
    for (const QString& line : whole.calls) {
        if (line.section(' ', 2, 2).startsWith("rename") &&
            line.section(' ', 3).endsWith("/notices-update.journal")) {
            afterHandover = line.section(' ', 0, 0).toLongLong() + 1;
            break;
        }
    }
    ASSERT_GT(afterHandover, 0) << lines(whole.calls);
    QProcess other;
    other.start("sleep", {"120"});
    ASSERT_TRUE(other.waitForStarted());
    const os::ProcessIdentity live = os::identityOf(other.processId());
    ASSERT_FALSE(live.isNull());
    struct Case {
        const char* what;
        os::ProcessIdentity owner;
    } cases[] = {{"another start time", {live.pid, live.startTime + 1, live.bootId}},
                 {"another boot", {live.pid, live.startTime, "another-boot-id"}}};
    for (const Case& c : cases) {
        reset();
        const TracedRun cut = traced({}, afterHandover);
        ASSERT_GT(cut.cutAt, 0);
        updatejournal::Journal journal;
        ASSERT_EQ(updatejournal::load(appDir, journal), updatejournal::Found::Readable);
        ASSERT_EQ(journal.state, updatejournal::Journal::Handover) << c.what;
        journal.owner = c.owner;  // a live process under the tool's id
        ASSERT_TRUE(updatejournal::save(appDir, journal).ok());
        traced();
        expectBuild2Whole(c.what);
        EXPECT_FALSE(readFile(logPath()).contains("업데이트 확인")) << c.what;
    }
    other.kill();
    other.waitForFinished();
}

}  // namespace
