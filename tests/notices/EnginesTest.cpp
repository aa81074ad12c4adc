#include <QTcpServer>
#include <functional>

#include "NoticeFixture.h"
#include "platform/oracle/OraSession.h"
#include "platform/ui/StdCtrls.h"
#include "support/TestApp.h"

// The main window's writes, one table of cases run on every engine: the embedded file, the
// scripted Oracle server over the network driver, and a real PostgreSQL server.

namespace {

class Engines;

struct EngineCase {
    const char* name;
    // Changes the database (or the settings) before the window opens.
    std::function<void(Engines&)> prepare;
    // What the user does in the open window.
    std::function<void(Engines&, TForm2*)> act;
    QStringList messages;  // the boxes' texts; {"<database>"}: one box with the database's words
    QStringList notices;   // every notice row afterwards
    QStringList targets;   // every target row afterwards
};

struct EngineParam {
    TestEngine engine;
    const EngineCase* c;
};

class Engines : public NoticeFixture, public testing::WithParamInterface<EngineParam> {
public:
    TestEngine engine() const override { return GetParam().engine; }
    void SetUp() override {
        NoticeFixture::SetUp();
        if (HasFatalFailure())
            return;
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
        addStore("S003", "서초점", "서초");
        addNotice("00000009", "옛 제목", "옛 본문", "20260101", "20260131", {"S001", "S002"});
    }
    using NoticeFixture::exec;

    // New mode, the fields and the stores of the all-stores rows given, then 등록.
    void registerNew(TForm2* f, const QString& title, const QString& body, const QList<int>& rows) {
        fillNewNotice(f, title, body, rows);
        f->DateTimePicker1->SetDate(QDate(2026, 12, 16));
        f->SpeedButton1->click();
    }
    // Registered mode: the newest notice shows; its title and stores are replaced, then 등록.
    void rewrite(TForm2* f, const QString& title, const QList<int>& rows) {
        f->RadioGroup1->ClickItem(1);
        f->Edit1->SetText(title);
        f->N2->trigger();  // 모두삭제 on the target list
        for (int row : rows)
            doubleClickRow(f->XStrGrid2, row);
        f->SpeedButton1->click();
    }

    // Points the window's settings at a server that is not there.
    void unreachable() {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const int port = probe.serverPort();
        probe.close();
        QString server;
        switch (engine()) {
            case TestEngine::Sqlite:
                server = QDir(dir_).filePath("missing.db");
                break;
            case TestEngine::Oracle:
                server = QStringLiteral("127.0.0.1:%1:ORCL").arg(port);
                break;
            case TestEngine::Postgres:
                server = QStringLiteral("postgresql://127.0.0.1:%1/notices").arg(port);
                break;
        }
        setServer(server);
    }
};

const std::vector<EngineCase>& cases() {
    static const std::vector<EngineCase> all = {
        {"Register",
         nullptr,
         [](Engines& t, TForm2* f) {
             t.registerNew(f, "  새 공지  ", "본문\r\n둘째 줄", {1, 3});
         },
         {"정상적으로 등록되었습니다."},
         {"00000009|옛 제목|옛 본문|20260101|20260131",
          "00000010|새 공지|본문\r\n둘째 줄|20261216|20050117"},
         {"00000009|S001", "00000009|S002", "00000010|S001", "00000010|S003"}},
        {"Rewrite",
         nullptr,
         [](Engines& t, TForm2* f) { t.rewrite(f, "고친 제목", {3}); },
         {"정상적으로 등록되었습니다."},
         {"00000009|고친 제목|옛 본문|20260101|20260131"},
         {"00000009|S003"}},
        {"Delete",
         nullptr,
         [](Engines&, TForm2* f) {
             f->RadioGroup1->ClickItem(1);
             f->SpeedButton2->click();
         },
         {"삭제되었습니다."},
         {},
         {}},
        // A store may get only one notice here: the second target row breaks the rule, and
        // the notice row written before it goes back with it.
        {"RollbackOnAFailingTargetRow",
         [](Engines& t) { t.exec("CREATE UNIQUE INDEX 한매장한공지 ON 공지사항확인 (매장코드)"); },
         [](Engines& t, TForm2* f) {
             t.registerNew(f, "새 공지", "본문", {3, 2});
         },
         {"서버입력오류3"},
         {"00000009|옛 제목|옛 본문|20260101|20260131"},
         {"00000009|S001", "00000009|S002"}},
        {"InjectionTextIsStoredAsTyped",
         nullptr,
         [](Engines& t, TForm2* f) {
             t.registerNew(f, "x'); DELETE FROM 공지사항; --",
                           "'||(SELECT 1)||' :공지번호 $1 \\\" /* */ %s", {2});
         },
         {"정상적으로 등록되었습니다."},
         {"00000009|옛 제목|옛 본문|20260101|20260131",
          "00000010|x'); DELETE FROM 공지사항; --|'||(SELECT 1)||' :공지번호 $1 \\\" /* */ "
          "%s|20261216|20050117"},
         {"00000009|S001", "00000009|S002", "00000010|S002"}},
        {"KoreanTextIsStoredAsTyped",
         nullptr,
         [](Engines& t, TForm2* f) {
             t.registerNew(f, "한글 제목 ㄱㄴㄷ 뷁", "가나다라\r\n마바사 😀 ＡＢＣ", {1});
         },
         {"정상적으로 등록되었습니다."},
         {"00000009|옛 제목|옛 본문|20260101|20260131",
          "00000010|한글 제목 ㄱㄴㄷ 뷁|가나다라\r\n마바사 😀 ＡＢＣ|20261216|20050117"},
         {"00000009|S001", "00000009|S002", "00000010|S001"}},
        {"EmptyTargetListIsRefused",
         nullptr,
         [](Engines& t, TForm2* f) { t.registerNew(f, "새 공지", "본문", {}); },
         {"해당매장을 선택하세요"},
         {"00000009|옛 제목|옛 본문|20260101|20260131"},
         {"00000009|S001", "00000009|S002"}},
        // The window opens with the database's words, and 등록 says them again.
        {"NoConnection",
         [](Engines& t) { t.unreachable(); },
         [](Engines&, TForm2* f) {
             f->RadioGroup1->ClickItem(0);
             f->Edit1->SetText("새 공지");
             f->memo1->SetText("본문");
             f->XStrGrid3->SetCells(0, 1, "S001");
             f->XStrGrid3->SetCells(1, 1, "종로점");
             f->SpeedButton1->click();
         },
         {"<database>", "<database>", "<database>"},
         {"00000009|옛 제목|옛 본문|20260101|20260131"},
         {"00000009|S001", "00000009|S002"}},
    };
    return all;
}

TEST_P(Engines, WindowSaysWhatTheRowsShow) {
    const EngineCase& c = *GetParam().c;
    if (c.prepare)
        c.prepare(*this);
    TForm2* f = open();
    c.act(*this, f);
    const QStringList said = answerer().texts();
    if (c.messages.value(0) == "<database>") {
        // The same words at the opening, at the mode switch and at 등록.
        ASSERT_EQ(said.size(), c.messages.size()) << said.join('\n').toStdString();
        for (const QString& text : said)
            EXPECT_EQ(text, said[0]);
        EXPECT_FALSE(said[0].isEmpty());
        EXPECT_FALSE(f->OraSession1->Connected());
    } else {
        EXPECT_EQ(said, c.messages);
    }
    EXPECT_FALSE(f->OraSession1->InTransaction());
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(targets(), c.targets);
}

INSTANTIATE_TEST_SUITE_P(Cases, Engines, testing::ValuesIn(onEveryEngine<EngineParam>(cases())),
                         paramName<EngineParam>);

}  // namespace
