/*
 * Starts several clerk programs at once against one shared database on each test engine and checks
 * the result once all have finished. The fixture seeds two stores first. startClerks must succeed
 * before runClerks is called, and every check reads each clerk's collected message boxes and the
 * tables only after runClerks returns. Together the checks show that every registration succeeded,
 * that numbers were handed out without repeats or gaps, and that each notice got exactly its own
 * two stores.
 */
#include <QProcess>
#include <memory>
#include <vector>

#include "Clerks.h"
#include "NoticeFixture.h"

// Several people on one database: eight real programs, each with its own window and
// connection, register ten notices each at the same moment, on every engine.

namespace {

class ManyClerks : public NoticeFixture, public testing::WithParamInterface<TestEngine> {
public:
    TestEngine engine() const override { return GetParam(); }
    void SetUp() override {
        NoticeFixture::SetUp();
        // Adding stores to a fixture whose SetUp already failed would only pile up further
        // failures.
        if (HasFatalFailure())
            return;
        addStore("S001", "종로점", "종로");
        addStore("S002", "강남점", "강남");
    }
};

TEST_P(ManyClerks, EightProgramsRegisteringTenEachAllSucceedUnderDistinctNumbers) {
    constexpr int kClerks = 8;
    constexpr int kTimes = 10;
    std::vector<Clerk> clerks;
    for (int i = 0; i < kClerks; ++i) {
        const QString title = QStringLiteral("직원%1 공지").arg(i);
        // Each title is unique to its clerk, so the per-title count below isolates one program's
        // rows.
        clerks.emplace_back(
            title, QStringList{QStringLiteral("--times=%1").arg(kTimes), title, "S001", "S002"});
    }
    ASSERT_TRUE(startClerks(QStringLiteral(NOTICES_CLERK_EXE), clerks));
    runClerks(clerks);
    for (const Clerk& clerk : clerks) {
        SCOPED_TRACE(clerk.title.toStdString());
        EXPECT_EQ(clerk.boxes, QStringList(kTimes, QStringLiteral("정상적으로 등록되었습니다.")));
        EXPECT_EQ(
            rows(
                QStringLiteral("SELECT count(*) FROM 공지사항 WHERE 제목 = '%1'").arg(clerk.title)),
            QStringList{QString::number(kTimes)});
    }
    const QString all = QString::number(kClerks * kTimes);
    // With 8 × 10 = 80 the expected row is "80|80|00000001|00000080": equal counts rule out
    // repeats, and min and max rule out gaps. The fixed "000000" prefix pads only a two-digit
    // total.
    EXPECT_EQ(rows("SELECT count(*), count(DISTINCT 공지번호), min(공지번호), max(공지번호) "
                   "FROM 공지사항"),
              QStringList{QStringLiteral("%1|%1|00000001|000000%1").arg(all)});
    // Every notice has its two stores, none another's.
    EXPECT_EQ(rows("SELECT count(*) FROM 공지사항확인 A JOIN 공지사항 B ON B.공지번호 = "
                   "A.공지번호"),
              QStringList{QString::number(2 * kClerks * kTimes)});
}

INSTANTIATE_TEST_SUITE_P(Engines, ManyClerks,
                         testing::Values(TestEngine::Sqlite, TestEngine::Oracle,
                                         TestEngine::Postgres),
                         [](const testing::TestParamInfo<TestEngine>& info) {
                             return testEngineName(info.param);
                         });

}  // namespace
