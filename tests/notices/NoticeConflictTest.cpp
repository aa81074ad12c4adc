/*
 * Tests how a stored notice re-read at rewrite time is compared with the copy the window read, and
 * the text the conflict box shows. Each parameter case pairs a stored state with the expected
 * NoticeChange and, for Changed only, the lines describeChange should produce. The message helpers
 * are checked by the phrases they must contain, not their full text.
 */
#include <gtest/gtest.h>

#include "notices/NoticeConflict.h"

// What a rewrite finds stored against what the window read, and the lines the box shows.

namespace {

// The body and end date are fixed, so the cases built here differ only in title, start date and
// stores.
StoredNotice notice(const QString& title, const QString& start, const QStringList& stores) {
    return {1, {title, QStringLiteral("본문"), start, QStringLiteral("20260131")}, stores};
}

struct ChangeCase {
    const char* name;
    StoredNotice now;
    NoticeChange change;
    QString lines;
};
// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

const StoredNotice kRead = notice("옛 제목", "20260101", {"S001", "S002"});

class NoticeConflict : public testing::TestWithParam<ChangeCase> {};

TEST_P(NoticeConflict, ComparesAndNamesWhatChanged) {
    const ChangeCase& c = GetParam();
    EXPECT_EQ(compareNotice(kRead, c.now), c.change);
    if (c.change == NoticeChange::Changed) {
        // The name map knows only S003, so an added S003 shows as "S003 서초점". Removed stores are
        // listed by code alone, joined by ", ".
        EXPECT_EQ(describeChange(kRead, c.now, {{"S003", "서초점"}}), c.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoticeConflict,
    testing::Values(
        ChangeCase{"Same", kRead, NoticeChange::Same, {}},
        ChangeCase{"Deleted", StoredNotice{}, NoticeChange::Gone, {}},
        ChangeCase{"Reregistered", notice("새 공지", "20260105", {"S003"}), NoticeChange::Changed,
                   "제목: 옛 제목 → 새 공지\n시작일: 20260101 → 20260105\n추가된 매장: S003 "
                   "서초점\n빠진 매장: S001, S002"},
        ChangeCase{"OneStoreSwapped", notice("옛 제목", "20260101", {"S001", "S003"}),
                   NoticeChange::Changed, "추가된 매장: S003 서초점\n빠진 매장: S002"},
        ChangeCase{"TitleAndDate", notice("새 제목", "20260105", {"S001", "S002"}),
                   NoticeChange::Changed, "제목: 옛 제목 → 새 제목\n시작일: 20260101 → 20260105"},
        ChangeCase{
            "Body",
            StoredNotice{1, {"옛 제목", "새 본문", "20260101", "20260131"}, {"S001", "S002"}},
            NoticeChange::Changed, "내용이 바뀌었습니다"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(NoticeConflictText, NamesTheNoticeAndTheChoices) {
    const QString text = changedText("00000005", "빠진 매장: S002");
    EXPECT_TRUE(text.contains("공지사항 00000005")) << text.toStdString();
    EXPECT_TRUE(text.contains("빠진 매장: S002"));
    EXPECT_TRUE(text.contains("예: 내 내용으로 덮어쓰기"));
    EXPECT_TRUE(text.contains("취소: 다른 사용자의 내용 다시 읽기"));
    // An empty description still yields the delete prompt with its override choice.
    EXPECT_TRUE(changedBeforeDeleteText("00000005", "").contains("예: 그래도 삭제"));
    EXPECT_TRUE(goneText("00000005").contains("삭제했습니다"));
    EXPECT_TRUE(goneBeforeDeleteText("00000005").contains("이미 삭제했습니다"));
    EXPECT_TRUE(busyText("00000005").contains("저장하고 있습니다"));
}

// A notice this window saw gone (it deleted it, or the detail found it deleted) and that is
// still gone is as it was: writing it back under its number is no one else's change.
TEST(NoticeConflictGone, StillGoneIsSame) {
    // The comparison is not symmetric here. An empty notice against an empty one is Same, but an
    // empty read against a stored notice is Changed, not Gone.
    EXPECT_EQ(compareNotice(StoredNotice{}, StoredNotice{}), NoticeChange::Same);
    EXPECT_EQ(compareNotice(StoredNotice{}, kRead), NoticeChange::Changed);
}

}  // namespace
