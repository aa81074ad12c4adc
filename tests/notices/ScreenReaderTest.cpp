// The real program as a screen reader meets it: `notices NOTUPDATE` on the demo database of
// tools/demodb, shown on a private X server with the accessibility bus on, read through
// AT-SPI by pyatspi (tests/notices/screen_reader.py).
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "DesktopSession.h"
#include "NoticeFixture.h"

namespace {

class ScreenReaderTest : public NoticeFixture {
protected:
    void SetUp() override {
        NoticeFixture::SetUp();
        QProcess demodb;
        demodb.start(QStringLiteral(NOTICES_DEMODB), {QStringLiteral("--force"), dbPath_});
        ASSERT_TRUE(demodb.waitForFinished(-1));
        ASSERT_EQ(demodb.exitCode(), 0) << demodb.readAllStandardError().toStdString();
        addNotice("00000001", "설 연휴 영업 안내", "본문 하나", "20260105", "20260131",
                  {"M0002", "M0005"});
        addNotice("00000002", "재고조사 일정", "본문 둘", "20260201", "20260228",
                  {"M0003", "M0001", "M0036"});
        addNotice("00000003", "신상품 입고", "본문 셋", "20260301", "20260331", {"M0010"});
    }
    // A list's rows as the tree gave them, each row's cells joined with "|".
    static QStringList joined(const QJsonValue& rows) {
        QStringList out;
        for (const QJsonValue& row : rows.toArray()) {
            QStringList cells;
            for (const QJsonValue& cell : row.toArray())
                cells << cell.toString();
            out << cells.join('|');
        }
        return out;
    }
    static QStringList strings(const QJsonValue& list) {
        QStringList out;
        for (const QJsonValue& v : list.toArray())
            out << v.toString();
        return out;
    }
};

TEST_F(ScreenReaderTest, NamedControlsTablesOfTheDatabaseRowsAndTheCurrentRowFollowingKeys) {
    DesktopSession desktop(QDir(dir_).filePath("desktop"));
    ASSERT_EQ(desktop.error(), "");

    QProcess program;
    program.setProcessEnvironment(desktop.environment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(NOTICES_EXE), {QStringLiteral("NOTUPDATE")});
    ASSERT_TRUE(program.waitForStarted(-1));

    QProcess reader;
    reader.setProcessEnvironment(desktop.screenReaderEnvironment());
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(NOTICES_SOURCE_DIR "/tests/notices/screen_reader.py")});
    ASSERT_TRUE(reader.waitForFinished(-1));
    const QByteArray output = reader.readAllStandardOutput();
    program.terminate();
    program.waitForFinished(-1);
    QJsonParseError parsed;
    const QJsonObject tree = QJsonDocument::fromJson(output, &parsed).object();
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << output.toStdString();
    ASSERT_FALSE(tree.contains("error")) << output.toStdString() << "\n"
                                         << desktop.xServerState().toStdString();
    ASSERT_EQ(reader.exitCode(), 0) << output.toStdString();

    EXPECT_EQ(tree["window"].toString(), "공지사항[Ver 0.9.9]");
    EXPECT_EQ(tree["window_role"].toString(), "frame");

    // Every button, radio button, text field and date field, by the name it is spoken by.
    const QStringList expected{"button 등록",    "button 삭제",  "button 종료",
                               "radio 신규등록", "radio 기등록", "text 제목",
                               "date 입력일",    "date 종료일",  "text 내용"};
    for (const char* when : {"start", "registered"}) {
        QStringList controls;
        for (const QJsonValue& c : tree[when]["controls"].toArray())
            controls << c["kind"].toString() + " " + c["name"].toString();
        EXPECT_EQ(controls, expected) << when;
    }

    // The three lists are tables: captions as column headers, cells as the database holds
    // them, and only the rows the list has.
    const QStringList stores =
        rows("SELECT 거래처코드,거래처명 FROM 공통거래처마스터 WHERE 거래처구분='M' ORDER BY 1,2");
    ASSERT_EQ(stores.size(), 36);
    const QJsonObject start = tree["start"]["tables"].toObject();
    EXPECT_EQ(start.keys(), (QStringList{"공지사항 목록", "전체 매장", "해당 매장"}));
    EXPECT_EQ(strings(start["공지사항 목록"]["headers"]),
              (QStringList{"공지번호", "제목", "입력일"}));
    EXPECT_EQ(strings(start["전체 매장"]["headers"]), (QStringList{"매장코드", "매장명"}));
    EXPECT_EQ(strings(start["해당 매장"]["headers"]), (QStringList{"매장코드", "매장명"}));
    EXPECT_EQ(joined(start["전체 매장"]["rows"]), stores);
    EXPECT_EQ(joined(start["공지사항 목록"]["rows"]), QStringList{"||"});  // its empty state
    EXPECT_EQ(joined(start["해당 매장"]["rows"]), QStringList{"|"});

    const QJsonObject registered = tree["registered"]["tables"].toObject();
    EXPECT_EQ(joined(registered["공지사항 목록"]["rows"]),
              rows("SELECT 공지번호,제목,시작일 FROM 공지사항 ORDER BY 1 DESC"));
    // The newest notice is shown: its stores with their short names.
    EXPECT_EQ(joined(registered["해당 매장"]["rows"]),
              rows("SELECT 매장코드,거래처약명 FROM 공지사항확인 JOIN 공통거래처마스터 "
                   "ON 거래처코드=매장코드 WHERE 공지번호='00000003' ORDER BY 1,2"));
    EXPECT_EQ(joined(registered["전체 매장"]["rows"]), stores);

    // The Down key moves what the tree calls current, and the screen reader is told.
    const QJsonArray before = tree["before"].toArray();
    const QJsonArray after = tree["after"].toArray();
    ASSERT_EQ(before.size(), 2);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(before[0].toInt(), 0);
    EXPECT_EQ(after[0].toInt(), 1);
    EXPECT_EQ(after[1].toInt(), before[1].toInt());
    EXPECT_EQ(tree["selected_after"].toArray(), QJsonArray{1});
    EXPECT_EQ(tree["title_before"].toString(), "신상품 입고");
    EXPECT_EQ(tree["title_after"].toString(), "재고조사 일정");
    const QStringList secondRow =
        rows("SELECT 공지번호,제목,시작일 FROM 공지사항 ORDER BY 1 DESC").value(1).split('|');
    EXPECT_TRUE(strings(tree["focus_events"]).contains(secondRow.value(after[1].toInt())))
        << strings(tree["focus_events"]).join(", ").toStdString();
}

}  // namespace
