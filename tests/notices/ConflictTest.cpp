#include <QSignalSpy>
#include <functional>
#include <memory>
#include <vector>

#include "Clerks.h"
#include "NoticeFixture.h"
#include "db/ConnectionSettings.h"
#include "notices/NoticeConflict.h"
#include "notices/NoticeStatements.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/BusyWait.h"
#include "platform/ui/StdCtrls.h"

// Several people on one database: a rewrite or a delete checks what it overwrites. A is the
// window in this process showing notice 5; B is another real program (the clerk) that
// changes or deletes it first, or a second session holding its row locked. On every engine.

namespace {

class TwoWriters;

enum class Act { Rewrite, Delete };

struct ConflictCase {
    const char* name;
    std::function<void(TwoWriters&)> prepare;  // before A opens
    QList<QStringList> clerks;                 // B's programs, run one after the other
    Act act;                                   // what A does
    int times;                                 // how often A does it
    QList<MessageBoxResult> answers;           // A's answers, box by box
    QStringList whileAsked;                    // a clerk B runs while A's first box is open
    QStringList boxes;                         // what A's boxes said
    QStringList notices;                       // every notice row afterwards
    QStringList targets;                       // every target row afterwards
    QString titleShown;                        // A's title field afterwards
};

struct ConflictParam {
    TestEngine engine;
    const ConflictCase* c;
};
void PrintTo(const ConflictParam& p, std::ostream* os) {
    *os << testEngineName(p.engine) << " " << p.c->name;
}

const QString kFifth = "00000005|다섯째 공지|본문|20260101|20260131";
const QString kFourth = "00000004|넷째 공지|본문4|20251201|20251231";
const QString kMine = "A가 고친 제목";

class TwoWriters : public NoticeFixture {
public:
    void SetUp() override {
        NoticeFixture::SetUp();
        if (HasFatalFailure())
            return;
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
        addNotice("00000004", "넷째 공지", "본문4", "20251201", "20251231", {"S001"});
        addNotice("00000005", "다섯째 공지", "본문", "20260101", "20260131", {"S001", "S002"});
    }
    using NoticeFixture::addStore;
    using NoticeFixture::exec;

    // A enters 기등록: the newest notice, 5, shows.
    TForm2* showFifth() {
        TForm2* f = open();
        f->RadioGroup1->ClickItem(1);
        EXPECT_EQ(f->Edit1->Text(), "다섯째 공지");
        return f;
    }
    // A changes a word of the title and presses 등록, or presses 삭제.
    static void act(TForm2* f, Act what) {
        if (what == Act::Rewrite) {
            f->Edit1->SetText(kMine);
            f->SpeedButton1->click();
        } else {
            f->SpeedButton2->click();
        }
    }
    // One clerk program at a time, to its end; what its window said.
    QStringList runClerk(const QStringList& arguments) {
        std::vector<Clerk> clerks;
        clerks.emplace_back("B", arguments);
        if (!startClerks(QStringLiteral(NOTICES_CLERK_EXE), clerks)) {
            ADD_FAILURE() << "the clerk did not come up";
            return {};
        }
        runClerks(clerks);
        return clerks[0].boxes;
    }
};

class Conflict : public TwoWriters, public testing::WithParamInterface<ConflictParam> {
public:
    TestEngine engine() const override { return GetParam().engine; }
};

// The box that says notice 5 changed, with these differences.
QString changed(const QString& lines) {
    return changedText("00000005", lines);
}
QString changedBeforeDelete(const QString& lines) {
    return changedBeforeDeleteText("00000005", lines);
}

const QString kSwapped = "추가된 매장: S003 서초점\n빠진 매장: S002 강남점";
const QString kReplaced =
    "제목: 다섯째 공지 → B의 새 공지\n내용이 바뀌었습니다\n추가된 매장: S003 서초점\n빠진 매장: "
    "S001 종로점, S002 강남점";
const QString kRegistered = "정상적으로 등록되었습니다.";
const QStringList kSwapStore = {"--rewrite=00000005", "", "S001", "S003"};
const QStringList kDeleteFifth = {"--delete=00000005"};
// B deletes the newest notice and registers another, which draws the same number.
const QStringList kReuseNumber = {"--delete=00000005", "B의 새 공지", "S003"};
const QString kBsNew = "00000005|B의 새 공지|동시 등록|20260101|20260131";

const std::vector<ConflictCase>& cases() {
    static const std::vector<ConflictCase> all = {
        // Nobody else touched it: a target that is no store (missing from the partners, or
        // of another kind) is not listed, yet the notice compares as read. A's second
        // rewrite is set against what A wrote.
        {"UntouchedWithTargetsThatAreNoStores",
         [](TwoWriters& t) {
             t.addStore("K001", "거래처", "거래", "K");
             t.exec("INSERT INTO 공지사항확인(매장코드,공지번호) VALUES('K001','00000005')");
             t.exec("INSERT INTO 공지사항확인(매장코드,공지번호) VALUES('X999','00000005')");
         },
         {},
         Act::Rewrite,
         2,
         {},
         {},
         {kRegistered, kRegistered},
         {kFourth, "00000005|A가 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S002"},
         kMine},
        // A start date that does not convert stops the detail after the title: a delete,
        // which needs no more, is judged by the notice row alone.
        {"PartlyShownDeleteUntouched",
         [](TwoWriters& t) {
             t.exec("UPDATE 공지사항 SET 시작일 = '2026AB01' WHERE 공지번호 = '00000005'");
         },
         {},
         Act::Delete,
         1,
         {},
         {},
         {"'2026-AB-01' is not a valid date", "삭제되었습니다."},
         {kFourth},
         {"00000004|S001"},
         "다섯째 공지"},
        {"StoreSwappedReloadTheirs",
         nullptr,
         {kSwapStore},
         Act::Rewrite,
         1,
         {IDCANCEL},
         {},
         {changed(kSwapped)},
         {kFourth, kFifth},
         {"00000004|S001", "00000005|S001", "00000005|S003"},
         "다섯째 공지"},
        {"StoreSwappedOverwriteWithMine",
         nullptr,
         {kSwapStore},
         Act::Rewrite,
         1,
         {IDYES},
         {},
         {changed(kSwapped), kRegistered},
         {kFourth, "00000005|A가 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S002"},
         kMine},
        // "Overwrite with mine" writes against the version the box showed: a change made
        // while it was open is asked about again.
        {"ChangedAgainWhileAskedIsAskedAgain",
         nullptr,
         {kSwapStore},
         Act::Rewrite,
         1,
         {IDYES, IDCANCEL},
         {"--rewrite=00000005", "B가 또 고친 제목", "S001", "S003"},
         {changed(kSwapped), changed("제목: 다섯째 공지 → B가 또 고친 제목")},
         {kFourth, "00000005|B가 또 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S003"},
         "B가 또 고친 제목"},
        {"StoreSwappedMineAsNew",
         nullptr,
         {kSwapStore},
         Act::Rewrite,
         1,
         {IDNO},
         {},
         {changed(kSwapped), kRegistered},
         {kFourth, kFifth, "00000006|A가 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S003", "00000006|S001", "00000006|S002"},
         kMine},
        {"DeletedLeaveIt",
         nullptr,
         {kDeleteFifth},
         Act::Rewrite,
         1,
         {IDNO},
         {},
         {goneText("00000005")},
         {kFourth},
         {"00000004|S001"},
         kMine},
        {"DeletedMineAsNew",
         nullptr,
         {kDeleteFifth},
         Act::Rewrite,
         1,
         {IDYES},
         {},
         {goneText("00000005"), kRegistered},
         {kFourth, "00000005|A가 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S002"},
         kMine},
        {"NumberReusedReloadTheirs",
         nullptr,
         {kReuseNumber},
         Act::Rewrite,
         1,
         {IDCANCEL},
         {},
         {changed(kReplaced)},
         {kFourth, kBsNew},
         {"00000004|S001", "00000005|S003"},
         "B의 새 공지"},
        {"StoreSwappedDeleteAnyway",
         nullptr,
         {kSwapStore},
         Act::Delete,
         1,
         {IDYES},
         {},
         {changedBeforeDelete(kSwapped), "삭제되었습니다."},
         {kFourth},
         {"00000004|S001"},
         "다섯째 공지"},
        {"NumberReusedDeleteLeaveIt",
         nullptr,
         {kReuseNumber},
         Act::Delete,
         1,
         {IDCANCEL},
         {},
         {changedBeforeDelete(kReplaced)},
         {kFourth, kBsNew},
         {"00000004|S001", "00000005|S003"},
         "다섯째 공지"},
        {"NumberReusedDeleteReloadTheirs",
         nullptr,
         {kReuseNumber},
         Act::Delete,
         1,
         {IDNO},
         {},
         {changedBeforeDelete(kReplaced)},
         {kFourth, kBsNew},
         {"00000004|S001", "00000005|S003"},
         "B의 새 공지"},
        {"DeletedDeleteAgain",
         nullptr,
         {kDeleteFifth},
         Act::Delete,
         1,
         {},
         {},
         {goneBeforeDeleteText("00000005")},
         {kFourth},
         {"00000004|S001"},
         "다섯째 공지"},
    };
    return all;
}

TEST_P(Conflict, TwoProgramsTheSecondWriterIsAsked) {
    const ConflictCase& c = *GetParam().c;
    if (c.prepare)
        c.prepare(*this);
    TForm2* a = showFifth();
    for (const QStringList& arguments : c.clerks) {
        const QStringList said = runClerk(arguments);
        ASSERT_FALSE(said.isEmpty());
        for (const QString& text : said)
            ASSERT_TRUE(text == kRegistered || text == "삭제되었습니다.") << text.toStdString();
    }
    for (int i = 0; i < c.answers.size(); ++i) {
        if (i == 0 && !c.whileAsked.isEmpty())
            answerer().onNext([this, &c] { runClerk(c.whileAsked); }, c.answers[i]);
        else
            answerer().push(c.answers[i]);
    }
    for (int i = 0; i < c.times; ++i)
        act(a, c.act);
    EXPECT_EQ(answerer().texts(), c.boxes);
    EXPECT_FALSE(a->OraSession1->InTransaction());
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(targets(), c.targets);
    EXPECT_EQ(a->Edit1->Text(), c.titleShown);
}

// B holds notice 5 locked in an open transaction, its stores changed: A's rewrite waits
// (the busy box comes up), then says someone is saving it; nothing is written and B's
// change is not seen. Once B commits, A's next 등록 shows B's change and each choice works.
struct HeldCase {
    const char* name;
    MessageBoxResult answer;
    QStringList notices;
    QStringList targets;
};

struct HeldParam {
    TestEngine engine;
    const HeldCase* c;
};
void PrintTo(const HeldParam& p, std::ostream* os) {
    *os << testEngineName(p.engine) << " " << p.c->name;
}

class Held : public TwoWriters, public testing::WithParamInterface<HeldParam> {
public:
    TestEngine engine() const override { return GetParam().engine; }
};

const std::vector<HeldCase>& heldCases() {
    static const std::vector<HeldCase> all = {
        {"ReloadTheirs",
         IDCANCEL,
         {kFourth, kFifth},
         {"00000004|S001", "00000005|S001", "00000005|S003"}},
        {"OverwriteWithMine",
         IDYES,
         {kFourth, "00000005|A가 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S002"}},
        {"MineAsNew",
         IDNO,
         {kFourth, kFifth, "00000006|A가 고친 제목|본문|20260101|20260131"},
         {"00000004|S001", "00000005|S001", "00000005|S003", "00000006|S001", "00000006|S002"}},
    };
    return all;
}

// A statement of B's session, bound to notice 5.
void run(TOraQuery& q, const QString& sql, bool reads) {
    q.Close();
    q.SQL.Clear();
    q.SQL.Add(sql);
    q.ParamByName(QStringLiteral("공지번호")).AsString = QStringLiteral("00000005");
    if (reads)
        q.Open();
    else
        q.Execute();
}

TEST_P(Held, RewriteOfALockedNoticeSaysBusyThenAsks) {
    const HeldCase& c = *GetParam().c;
    TForm2* a = showFifth();

    // B: a session of its own on the same database, as the window's settings name it.
    TOraSession session;
    db::applyConnectionSettings(session, db::loadConnectionSettings(QStringLiteral("main")));
    TOraQuery b;
    b.Session = &session;
    session.StartTransaction();
    run(b, NoticeSql::LockNotice, true);
    run(b, "DELETE FROM 공지사항확인 WHERE 공지번호 = :공지번호 AND 매장코드 = 'S002'", false);
    run(b, "INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES('S003', :공지번호)", false);
    b.Close();

    QSignalSpy waited(a->Busy(), &BusyWait::boxShown);
    act(a, Act::Rewrite);
    EXPECT_EQ(answerer().texts(), QStringList{busyText("00000005")});
    EXPECT_GE(waited.count(), 1) << "A did not wait for B's lock";
    EXPECT_FALSE(a->OraSession1->InTransaction());
    EXPECT_EQ(notices(), (QStringList{kFourth, kFifth}));
    EXPECT_EQ(targets(), (QStringList{"00000004|S001", "00000005|S001", "00000005|S002"}));

    session.Commit();
    answerer().clear();
    answerer().push(c.answer);
    a->SpeedButton1->click();
    QStringList boxes{changed(kSwapped)};
    if (c.answer != IDCANCEL)
        boxes << kRegistered;
    EXPECT_EQ(answerer().texts(), boxes);
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(targets(), c.targets);
}

INSTANTIATE_TEST_SUITE_P(Cases, Conflict, testing::ValuesIn(onEveryEngine<ConflictParam>(cases())),
                         paramName<ConflictParam>);
INSTANTIATE_TEST_SUITE_P(Cases, Held, testing::ValuesIn(onEveryEngine<HeldParam>(heldCases())),
                         paramName<HeldParam>);

}  // namespace
