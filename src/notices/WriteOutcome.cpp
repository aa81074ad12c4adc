#include "notices/WriteOutcome.h"

#include "notices/NoticeStatements.h"
#include "platform/oracle/OraQuery.h"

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

WriteOutcome readBackWrite(TOraQuery* query, const QString& number, const StoredNotice& intended,
                           const RowsBefore& before) {
    try {
        return judgeWrite(readStoredNotice(query, number), intended, before);
    } catch (const std::exception&) {
        return WriteOutcome::Unknown;
    }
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
