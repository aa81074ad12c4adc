#pragma once

#include <QString>
#include <vector>

// The main window's statements, exactly as it runs them. Tests, benchmarks and the client
// scripts of the tests take them from here, so a changed statement is tested as it stands.
namespace NoticeSql {

// The stores (trading partners of kind M), by code, then name.
inline const QString Stores = QStringLiteral(
    "SELECT 거래처코드,거래처명 FROM 공통거래처마스터 WHERE 거래처구분 = 'M' ORDER BY 1,2");
inline const QString ServerDate =
    QStringLiteral("select to_Char(sysdate,'yyyy-mm-dd') 일자 from dual");
inline const QString NoticeList =
    QStringLiteral("SELECT 공지번호,제목,시작일,종료일 FROM 공지사항 order by 공지번호 Desc");
// Binds :공지번호.
inline const QString Notice = QStringLiteral("SELECT * FROM 공지사항 WHERE 공지번호 = :공지번호");
// Every target row of a notice, by store code; for stores (kind M) with their short names
// and 거래처구분 'M', for any other code both empty. The window lists the stores and keeps
// every code, so what it read compares with what a rewrite finds, in the same one round
// trip. Binds :공지번호.
inline const QString Targets = QStringLiteral(
    "SELECT A.매장코드 매장코드, B.거래처약명 거래처약명, B.거래처구분 거래처구분 FROM "
    "공지사항확인 A LEFT OUTER JOIN 공통거래처마스터 B ON B.거래처코드 = A.매장코드 AND "
    "B.거래처구분 = 'M' WHERE A.공지번호 = :공지번호 ORDER BY 1,2");
// Taken before the next number is read, held to the commit: other registrations wait for
// it, readers do not. The embedded database takes its write lock for it.
inline const QString LockNumbers = QStringLiteral("LOCK TABLE 공지사항 IN EXCLUSIVE MODE");
// The same lock with a bounded wait: past it the statement fails with ORA-30006 instead of
// waiting for the call limit.
inline const QString LockNumbersWait =
    QStringLiteral("LOCK TABLE 공지사항 IN EXCLUSIVE MODE WAIT 5");
// Locks one notice's row for the rest of the transaction and reads its fields and how many
// target rows it has: one narrow row, so the check costs one round trip however many stores
// the notice has (no row when the notice is gone). Waits at most five seconds for a
// colleague's lock, then fails with ORA-30006. Binds :공지번호.
inline const QString LockNotice = QStringLiteral(
    "SELECT A.제목, A.내용, A.시작일, A.종료일, (SELECT COUNT(*) FROM 공지사항확인 B WHERE "
    "B.공지번호 = A.공지번호) 매장수 FROM 공지사항 A WHERE A.공지번호 = :공지번호 FOR UPDATE OF "
    "A.공지번호 WAIT 5");
// The greatest notice number, "00000000" for none; 34 blanks at its end.
inline const QString NextNumber =
    QStringLiteral("SELECT NVL(MAX(공지번호), '00000000') 공지번호    FROM 공지사항") +
    QString(34, QLatin1Char(' '));
inline const QString DeleteNotice =
    QStringLiteral("DELETE FROM 공지사항 WHERE 공지번호 = :공지번호");
inline const QString DeleteTargets =
    QStringLiteral("DELETE FROM 공지사항확인 WHERE 공지번호 = :공지번호");
// One target row by its store (an empty code matches a row without one), run as an array
// over the stores the window read: rows deleted fewer than the notice has means someone
// changed its stores. Binds :공지번호 and :매장코드.
inline const QString DeleteTarget = QStringLiteral(
    "DELETE FROM 공지사항확인 WHERE 공지번호 = :공지번호 AND NVL(매장코드, ' ') = NVL(:매장코드, "
    "' ')");
// Binds :공지번호, :제목, :내용, :시작일, :종료일.
inline const QString InsertNotice = QStringLiteral(
    "INSERT INTO 공지사항(    공지번호,    제목    ,    내용    ,    시작일  ,    종료일   "
    ")VALUES(    :공지번호,    :제목    ,    :내용    ,    :시작일  ,    :종료일   )");
// One target store of a notice; binds :매장코드 and :공지번호.
inline const QString InsertTarget =
    QStringLiteral("INSERT INTO 공지사항확인(매장코드, 공지번호) VALUES(:매장코드, :공지번호)");
// Every target row of a notice, whatever its store; binds :공지번호.
inline const QString StoredTargets =
    QStringLiteral("SELECT 매장코드 FROM 공지사항확인 WHERE 공지번호 = :공지번호 ORDER BY 1");

struct Named {
    const char* name;
    const QString& text;
};

// Every statement under a short name, for handing them to scripts.
inline const std::vector<Named>& all() {
    static const std::vector<Named> statements = {
        {"stores", Stores},
        {"server_date", ServerDate},
        {"notice_list", NoticeList},
        {"notice", Notice},
        {"targets", Targets},
        {"lock_numbers", LockNumbers},
        {"lock_numbers_wait", LockNumbersWait},
        {"lock_notice", LockNotice},
        {"next_number", NextNumber},
        {"delete_notice", DeleteNotice},
        {"delete_targets", DeleteTargets},
        {"delete_target", DeleteTarget},
        {"insert_notice", InsertNotice},
        {"insert_target", InsertTarget},
        {"stored_targets", StoredTargets},
    };
    return statements;
}

}  // namespace NoticeSql
