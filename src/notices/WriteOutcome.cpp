#include "notices/WriteOutcome.h"

#include "notices/NoticeStatements.h"
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraTransaction.h"

namespace {

void setStatement(TOraQuery* q, const QString& sql, const QString& number) {
    q->Close();
    q->SQL.Clear();
    q->SQL.Add(sql);
    q->ParamByName(QStringLiteral("공지번호")).AsString = number;
}

}  // namespace

StoredNotice readStoredNotice(TOraQuery* query, const QString& number) {
    StoredNotice stored;
    setStatement(query, NoticeSql::Notice, number);
    query->Open();
    for (; !query->Eof(); query->Next()) {
        ++stored.rows;
        stored.fields.clear();
        for (const char* field : {"제목", "내용", "시작일", "종료일"})
            stored.fields << query->FieldByName(QString::fromUtf8(field)).AsString();
    }
    setStatement(query, NoticeSql::StoredTargets, number);
    query->Open();
    for (; !query->Eof(); query->Next())
        stored.stores << query->FieldByName(QStringLiteral("매장코드")).AsString();
    query->Close();
    stored.stores.sort();
    return stored;
}

WriteOutcome judgeWrite(const StoredNotice& now, const StoredNotice& intended,
                        const RowsBefore& before) {
    if (now == intended)
        return WriteOutcome::Done;
    // A commit takes all of a transaction or none of it: as many rows as before means none.
    if (now.rows == before.notices && now.stores.size() == before.stores)
        return WriteOutcome::NotDone;
    return WriteOutcome::Unknown;
}

WriteOutcome settleLostWrite(TOraSession& session, TOraQuery* query, LostWrite write,
                             const QString& number, const StoredNotice& intended,
                             const RowsBefore& before) {
    StoredNotice now;
    try {
        OraTransaction transaction(session);
        if (write == LostWrite::NewNotice) {
            query->Close();
            query->SQL.Clear();
            query->SQL.Add(NoticeSql::LockNumbersWait);
            query->Execute();
        } else {
            setStatement(query, NoticeSql::LockNotice, number);
            query->Open();
        }
        // A statement of its own reads past the lock: the one that waited may not see rows
        // the lost transaction wrote (PostgreSQL's row lock statement does not), and a
        // target row with an empty store code looks like none in the lock's outer join.
        now = readStoredNotice(query, number);
    } catch (const std::exception&) {
        return WriteOutcome::Unknown;
    }
    const WriteOutcome outcome = judgeWrite(now, intended, before);
    // Without a notice row before the write there was no row lock to wait for: the lost
    // transaction may still be alive.
    if (outcome == WriteOutcome::NotDone && write != LostWrite::NewNotice && before.notices == 0)
        return WriteOutcome::Unknown;
    return outcome;
}

QString unsettledWriteText(const QString& number) {
    return QStringLiteral(
               "서버 응답을 받지 못해 등록 여부를 확인할 수 없습니다. (공지번호 %1)\n"
               "다시 등록하기 전에 기등록에서 공지번호 %1의 공지사항을 선택해 입력한 "
               "내용으로 저장되었는지 확인하세요. 이미 저장되었으면 다시 등록하지 마세요.")
        .arg(number);
}

QString unsettledDeleteText(const QString& number) {
    return QStringLiteral(
               "서버 응답을 받지 못해 삭제 여부를 확인할 수 없습니다. (공지번호 %1)\n"
               "기등록을 다시 선택해 공지번호 %1의 공지사항이 목록에 남아 있는지 확인하세요.")
        .arg(number);
}
