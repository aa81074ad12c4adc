#include <QFile>
#include <memory>

#include "NoticeFixture.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/StdCtrls.h"
#include "support/FaultServer.h"
#include "support/TestApp.h"

// The main window's writes over a line that drops, repeats, swaps or spoils the server's
// replies (tests/support/oracle_faults.py in front of the scripted server): whatever the
// window says afterwards, the database says the same.
namespace {

const QString kPassword = QStringLiteral("outcome-test");

class WriteOutcome : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
        server_ = startServer({});
        ASSERT_NE(server_->port(), 0) << "the scripted Oracle server did not start";
        pointAt(*server_);
    }
    void TearDown() override {
        form_.reset();
        server_.reset();
        refusing_.reset();
        NoticeFixture::TearDown();
    }

    std::unique_ptr<FaultServer> startServer(const QStringList& extra) {
        return startFaultLine(kPassword, extra);
    }
    // The same database behind a server that answers every commit with ORA-02091, having
    // rolled the transaction back.
    FaultServer& refusingServer() {
        if (!refusing_)
            refusing_ = startServer({QStringLiteral("--error-on"), QStringLiteral("14")});
        return *refusing_;
    }
    // A stalled reply ends after a second.
    void pointAt(FaultServer& line) { NoticeFixture::pointAt(line, 1); }

    std::unique_ptr<FaultServer> server_;
    std::unique_ptr<FaultServer> refusing_;
};

// The server dropped the window's connection while it sat idle: the next "등록" or "삭제"
// opens a new one before its transaction starts, and the user sees no error.
TEST_F(WriteOutcome, AConnectionDroppedWhileIdleIsReplacedBeforeTheWrite) {
    addNotice("00000001", "옛 공지", "옛 본문", "20260101", "20260131", {"S001"});
    TForm2* f = open();

    f->RadioGroup1->ClickItem(0);
    f->Edit1->SetText("새 공지");
    f->memo1->SetText("새 본문");
    doubleClickRow(f->XStrGrid2, 2);
    ASSERT_TRUE(server_->drop());
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(targets(), (QStringList{"00000001|S001", "00000002|S002"}));

    answerer().clear();
    f->RadioGroup1->ClickItem(1);  // 00000002 on screen
    f->Edit1->SetText("고친 공지");
    ASSERT_TRUE(server_->drop());
    f->SpeedButton1->click();
    EXPECT_EQ(answerer().texts(), QStringList{"정상적으로 등록되었습니다."});
    EXPECT_EQ(rows("SELECT 제목 FROM 공지사항 WHERE 공지번호='00000002'"),
              QStringList{"고친 공지"});

    answerer().clear();
    ASSERT_TRUE(server_->drop());
    f->SpeedButton2->click();
    EXPECT_EQ(answerer().texts(), QStringList{"삭제되었습니다."});
    EXPECT_EQ(targets(), QStringList{"00000001|S001"});
    EXPECT_FALSE(f->OraSession1->InTransaction());
}

// Reading after a quiet spell: the first "기등록" and the first notice click after the server
// dropped the idle connection show their rows on a new connection, with no error box.
TEST_F(WriteOutcome, AConnectionDroppedWhileIdleIsReplacedBeforeARead) {
    addNotice("00000001", "첫 공지", "첫 본문", "20260101", "20260131", {"S001"});
    addNotice("00000002", "둘째 공지", "둘째 본문", "20260601", "20260630", {"S002", "S003"});
    TForm2* f = open();

    ASSERT_TRUE(server_->drop());
    f->RadioGroup1->ClickItem(1);
    EXPECT_EQ(gridRows(f->XStrGrid1, 4), (QStringList{"00000002|둘째 공지|20260601|20260630",
                                                      "00000001|첫 공지|20260101|20260131"}));
    EXPECT_EQ(f->Edit1->Text(), "둘째 공지");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), (QStringList{"S002|강남", "S003|서초"}));
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join("; ").toStdString();

    ASSERT_TRUE(server_->drop());
    clickRow(f->XStrGrid1, 2);
    EXPECT_EQ(f->Edit1->Text(), "첫 공지");
    EXPECT_EQ(f->memo1->Text(), "첫 본문");
    EXPECT_EQ(gridRows(f->XStrGrid3, 2), QStringList{"S001|종로"});
    EXPECT_TRUE(answerer().boxes().isEmpty()) << answerer().texts().join("; ").toStdString();
    EXPECT_FALSE(f->OraSession1->InTransaction());
}

enum class Writer { New, Rewrite, Delete };

const char* nameOf(Writer writer) {
    switch (writer) {
        case Writer::New:
            return "등록";
        case Writer::Rewrite:
            return "rewrite";
        case Writer::Delete:
            return "삭제";
    }
    return "";
}

// Both tables, in key order.
struct Tables {
    QStringList notices, targets;
    bool operator==(const Tables&) const = default;
};
void PrintTo(const Tables& t, std::ostream* os) {
    *os << "notices {" << t.notices.join("; ").toStdString() << "} targets {"
        << t.targets.join("; ").toStdString() << "}";
}

QStringList withoutNumber(QStringList rows, const QString& number) {
    rows.removeIf([&](const QString& row) { return row.startsWith(number + '|'); });
    return rows;
}

// One write as a user makes it, over the fault line, and what it left.
class OneWrite : public WriteOutcome {
protected:
    // Three notices; the window opened on `line` and made ready for `writer`: in the new
    // mode the fields and three stores; for a rewrite the newest notice on screen with its
    // title and stores changed; for a deletion the newest notice on screen. With `warm`,
    // one write of the same kind goes first, so the statements run again on kept cursors.
    TForm2* ready(Writer writer, FaultServer& line, bool warm) {
        form_.reset();
        exec(
            "DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS meddle; "
            "DELETE FROM 공지사항; DELETE FROM 공지사항확인");
        addNotice("00000001", "첫 공지", "첫 본문", "20260101", "20260131", {"S001"});
        addNotice("00000002", "둘째 공지", "둘째 본문", "20260201", "20260228", {"S001", "S003"});
        addNotice("00000003", "셋째 공지", "셋째 본문", "20260301", "20260331", {"S001", "S002"});
        pointAt(line);
        TForm2* f = open();
        switch (writer) {
            case Writer::New:
                fillNewNotice(f, "새 공지", "새 본문\r\n둘째 줄", {1, 2, 3});
                f->DateTimePicker1->SetDate(QDate(2026, 12, 16));
                if (warm)
                    f->SpeedButton1->click();
                break;
            case Writer::Rewrite:
                f->RadioGroup1->ClickItem(1);
                f->Edit1->SetText("고친 공지");
                f->N2->trigger();
                doubleClickRow(f->XStrGrid2, 2);
                doubleClickRow(f->XStrGrid2, 3);
                if (warm)
                    f->SpeedButton1->click();
                break;
            case Writer::Delete:
                f->RadioGroup1->ClickItem(1);
                if (warm) {
                    f->SpeedButton2->click();
                    clickRow(f->XStrGrid1, 2);
                }
                break;
        }
        EXPECT_TRUE(answerer().texts().size() == (warm ? 1 : 0))
            << answerer().texts().join("; ").toStdString();
        answerer().clear();
        return f;
    }

    Tables tables() { return {notices(), targets()}; }

    // The database once `writer` has done its write on `before`.
    static Tables done(Writer writer, const Tables& before, TForm2* f) {
        Tables after = before;
        const QString shown = f->XStrGrid1->Cells(0, f->XStrGrid1->Row());
        switch (writer) {
            case Writer::New: {
                const QString last = before.notices.value(before.notices.size() - 1).left(8);
                const QString number =
                    QStringLiteral("%1").arg(last.toInt() + 1, 8, 10, QLatin1Char('0'));
                after.notices << number + "|새 공지|새 본문\r\n둘째 줄|20261216|20050117";
                for (const char* store : {"S001", "S002", "S003"})
                    after.targets << number + '|' + store;
                break;
            }
            case Writer::Rewrite: {
                for (QString& row : after.notices) {
                    if (row.startsWith(shown + '|')) {
                        QStringList fields = row.split('|');
                        fields[1] = "고친 공지";
                        row = fields.join('|');
                    }
                }
                after.targets = withoutNumber(after.targets, shown);
                after.targets << shown + "|S002" << shown + "|S003";
                after.targets.sort();
                break;
            }
            case Writer::Delete:
                after.notices = withoutNumber(after.notices, shown);
                after.targets = withoutNumber(after.targets, shown);
                break;
        }
        return after;
    }

    static QString success(Writer writer) {
        return writer == Writer::Delete ? QStringLiteral("삭제되었습니다.")
                                        : QStringLiteral("정상적으로 등록되었습니다.");
    }

    static void click(TForm2* f, Writer writer) {
        (writer == Writer::Delete ? f->SpeedButton2 : f->SpeedButton1)->click();
    }

    // The fault struck, the one message agrees with the database, and the window's next
    // reads show what the database holds.
    void expectAgreement(TForm2* f, Writer writer, FaultServer& line, int struckBefore,
                         const QString& fault, const Tables& before, const Tables& whole) {
        const QStringList struck = line.struck();
        EXPECT_EQ(struck.mid(struckBefore), QStringList{fault});
        const QStringList texts = answerer().texts();
        ASSERT_EQ(texts.size(), 1) << texts.join("; ").toStdString();
        if (texts[0] == success(writer)) {
            EXPECT_EQ(tables(), whole);
        } else {
            EXPECT_EQ(tables(), before) << texts[0].toStdString();
        }
        // Every one of these is settled by reading the database again.
        EXPECT_FALSE(texts[0].contains(QStringLiteral("확인할 수 없습니다")))
            << texts[0].toStdString();
        EXPECT_FALSE(f->OraSession1->InTransaction());

        // A reply held back for the next call may spoil the next read; the one after it
        // shows the database as it is, on a connection in step.
        f->RadioGroup1->ClickItem(0);
        f->RadioGroup1->ClickItem(1);
        answerer().clear();
        f->RadioGroup1->ClickItem(0);
        f->RadioGroup1->ClickItem(1);
        EXPECT_TRUE(answerer().texts().isEmpty()) << answerer().texts().join("; ").toStdString();
        QStringList listed;
        for (const QString& row : gridRows(f->XStrGrid1, 1))
            listed.prepend(row);
        QStringList stored;
        for (const QString& row : tables().notices)
            stored << row.left(8);
        EXPECT_EQ(listed, stored);
        answerer().clear();
    }
};

// One reply of a write and the server's answer to its call.
struct WriteReply {
    Writer writer;
    const char* name;
    const char* stage;    // the fault line's name for the call
    int nth;              // which call of that stage, counted from the click
    const char* refusal;  // a trigger that makes the server refuse the statement; none for
                          // the commit, which a server refusing every commit answers
};

const char* const kRefuseNoticeInsert =
    "CREATE TRIGGER refuse BEFORE INSERT ON 공지사항 BEGIN SELECT RAISE(ABORT,'refused'); END";
const char* const kRefuseTargetRows =
    "CREATE TRIGGER refuse BEFORE INSERT ON 공지사항확인 WHEN NEW.매장코드='S002' BEGIN SELECT "
    "RAISE(ABORT,'refused'); END";
const char* const kRefuseNoticeDelete =
    "CREATE TRIGGER refuse BEFORE DELETE ON 공지사항 BEGIN SELECT RAISE(ABORT,'refused'); END";
const char* const kRefuseTargetDelete =
    "CREATE TRIGGER refuse BEFORE DELETE ON 공지사항확인 BEGIN SELECT RAISE(ABORT,'refused'); "
    "END";

// Every reply of 등록, rewrite and 삭제 after the click, in order. 등록 first reads the
// next number (execute 1).
const WriteReply kWriteReplies[] = {
    {Writer::New, "notice insert", "execute", 2, kRefuseNoticeInsert},
    {Writer::New, "target rows", "execute", 3, kRefuseTargetRows},
    {Writer::New, "commit", "commit", 1, nullptr},
    {Writer::Rewrite, "notice delete", "execute", 1, kRefuseNoticeDelete},
    {Writer::Rewrite, "target delete", "execute", 2, kRefuseTargetDelete},
    {Writer::Rewrite, "notice insert", "execute", 3, kRefuseNoticeInsert},
    {Writer::Rewrite, "target rows", "execute", 4, kRefuseTargetRows},
    {Writer::Rewrite, "commit", "commit", 1, nullptr},
    {Writer::Delete, "notice delete", "execute", 1, kRefuseNoticeDelete},
    {Writer::Delete, "target delete", "execute", 2, kRefuseTargetDelete},
    {Writer::Delete, "commit", "commit", 1, nullptr},
};

// Each reply of each write repeated at once, repeated ahead of the next answer, replaced by
// the reply before it, or replaced by an answer of another kind; with the server doing the
// statement and with the server refusing it. Whatever the window says, the database holds:
// the whole write and success, or what it held before and a failure.
TEST_F(OneWrite, AReplyRepeatedOrSwappedNeverMakesTheMessageAndTheDatabaseDisagree) {
    for (const WriteReply& reply : kWriteReplies) {
        for (const bool refused : {false, true}) {
            const bool commit = reply.refusal == nullptr;
            for (const char* kind : {"duplicate", "ahead", "previous", "other-kind"}) {
                const std::string name = std::string(nameOf(reply.writer)) + ", " + reply.name +
                                         ", " + kind + (refused ? ", refused" : "");
                SCOPED_TRACE(name);
                FaultServer& line = refused && commit ? refusingServer() : *server_;
                TForm2* f = ready(reply.writer, line,
                                  reply.writer != Writer::Rewrite && !(refused && commit));
                if (refused && !commit)
                    exec(reply.refusal);
                const Tables before = tables();
                const Tables whole = done(reply.writer, before, f);
                const int struck = static_cast<int>(line.struck().size());
                ASSERT_TRUE(line.arm(kind, reply.stage, reply.nth));
                click(f, reply.writer);
                expectAgreement(f, reply.writer, line, struck,
                                QStringLiteral("%1 %2").arg(kind, reply.stage), before, whole);
            }
        }
    }
}

// The commit's reply lost (the line cut, a stall past the call limit, bytes spoilt) after
// the server committed and after it refused to: the window reads the database again before
// it says anything, and says what it finds.
TEST_F(OneWrite, ACommitWhoseReplyIsLostIsReportedAsTheDatabaseHoldsIt) {
    for (const Writer writer : {Writer::New, Writer::Rewrite, Writer::Delete}) {
        for (const char* kind : {"half-close", "silent", "corrupt"}) {
            for (const bool committed : {true, false}) {
                const std::string name = std::string(nameOf(writer)) + ", " + kind +
                                         (committed ? ", committed" : ", not committed");
                SCOPED_TRACE(name);
                FaultServer& line = committed ? *server_ : refusingServer();
                TForm2* f = ready(writer, line, false);
                const Tables before = tables();
                const Tables whole = done(writer, before, f);
                const int struck = static_cast<int>(line.struck().size());
                ASSERT_TRUE(line.arm(kind, "commit"));
                click(f, writer);
                if (committed) {
                    EXPECT_EQ(answerer().texts(), QStringList{success(writer)});
                } else {
                    ASSERT_EQ(answerer().boxes().size(), 1);
                    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
                }
                expectAgreement(f, writer, line, struck, QStringLiteral("%1 commit").arg(kind),
                                before, whole);
            }
        }
    }
}

// The commit's reply lost, and the database holds neither the write nor what it held
// before under the number (another hand was at work): the window says it could not
// confirm the outcome, names the notice and says where to look before trying again, and
// writes nothing again.
TEST_F(OneWrite, AnOutcomeThatCannotBeSettledIsSaidWithTheNoticeNumber) {
    const struct {
        Writer writer;
        const char* meddle;  // a trigger that leaves more than the write under the number
        const char* message;
        const char* left;  // what it left, counted
    } cases[] = {
        {Writer::New,
         "CREATE TRIGGER meddle AFTER INSERT ON 공지사항확인 WHEN NEW.매장코드='S003' BEGIN "
         "INSERT INTO 공지사항확인(매장코드,공지번호) VALUES('S999',NEW.공지번호); END",
         "서버 응답을 받지 못해 등록 여부를 확인할 수 없습니다. (공지번호 00000004)\n"
         "다시 등록하기 전에 기등록에서 공지번호 00000004의 공지사항을 선택해 입력한 내용으로 "
         "저장되었는지 확인하세요. 이미 저장되었으면 다시 등록하지 마세요.",
         "SELECT COUNT(*) FROM 공지사항확인 WHERE 공지번호='00000004' AND 매장코드='S999'"},
        {Writer::Delete,
         "CREATE TRIGGER meddle AFTER DELETE ON 공지사항확인 WHEN OLD.매장코드='S002' BEGIN "
         "INSERT INTO 공지사항(공지번호,제목,내용,시작일,종료일) "
         "VALUES(OLD.공지번호,'남은 공지','본문','20260101','20260131'); END",
         "서버 응답을 받지 못해 삭제 여부를 확인할 수 없습니다. (공지번호 00000003)\n"
         "기등록을 다시 선택해 공지번호 00000003의 공지사항이 목록에 남아 있는지 확인하세요.",
         "SELECT COUNT(*) FROM 공지사항 WHERE 공지번호='00000003' AND 제목='남은 공지'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.writer));
        TForm2* f = ready(c.writer, *server_, false);
        exec(c.meddle);
        ASSERT_TRUE(server_->arm("silent", "commit"));
        click(f, c.writer);
        EXPECT_EQ(answerer().texts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(count(c.left), 1);
        EXPECT_FALSE(f->OraSession1->InTransaction());
        answerer().clear();
    }
}

}  // namespace
