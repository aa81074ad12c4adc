/*
 * Checks whether a stored notice still matches what a window read, and builds the Korean box texts
 * for when it does not. compareNotice sorts the result into same, gone or changed; describeChange
 * turns field and store differences into one line each, naming stores through storeList; the text
 * builders put a notice number and those lines into fixed wording.
 */
#include "notices/NoticeConflict.h"

#include <QStringList>

NoticeChange compareNotice(const StoredNotice& read, const StoredNotice& now) {
    // A notice that was already gone when it was read (or that this window deleted) and is
    // still gone is as it was.
    if (read == now)
        return NoticeChange::Same;
    // Any difference with no row now counts as gone; with a row now, even one that was missing
    // when read, it counts as changed.
    return now.rows == 0 ? NoticeChange::Gone : NoticeChange::Changed;
}

namespace {

QString storeList(const QStringList& codes, const QHash<QString, QString>& names) {
    QStringList named;
    for (const QString& code : codes) {
        const QString name = names.value(code);
        // A code whose name is unknown or empty stands alone, e.g. "M01"; otherwise its name
        // follows after a blank, "M01 Main".
        named << (name.isEmpty() ? code : QStringLiteral("%1 %2").arg(code, name));
    }
    return named.join(QStringLiteral(", "));
}

}  // namespace

QString describeChange(const StoredNotice& read, const StoredNotice& now,
                       const QHash<QString, QString>& storeNames) {
    QStringList lines;
    // A field list without exactly four entries, as for a notice that is gone, counts as four
    // empty fields, so the indexing below stays in range and every non-empty field on the other
    // side shows as changed.
    const QStringList before = read.fields.size() == 4 ? read.fields : QStringList(4, QString());
    const QStringList after = now.fields.size() == 4 ? now.fields : QStringList(4, QString());
    if (before[0] != after[0])
        lines << QStringLiteral("제목: %1 → %2").arg(before[0], after[0]);
    if (before[1] != after[1])
        lines << QStringLiteral("내용이 바뀌었습니다");
    if (before[2] != after[2])
        lines << QStringLiteral("시작일: %1 → %2").arg(before[2], after[2]);
    if (before[3] != after[3])
        lines << QStringLiteral("종료일: %1 → %2").arg(before[3], after[3]);
    QStringList added, removed;
    // Added and removed codes keep the order of their own list.
    for (const QString& code : now.stores) {
        if (!read.stores.contains(code))
            added << code;
    }
    for (const QString& code : read.stores) {
        if (!now.stores.contains(code))
            removed << code;
    }
    if (!added.isEmpty())
        lines << QStringLiteral("추가된 매장: %1").arg(storeList(added, storeNames));
    if (!removed.isEmpty())
        lines << QStringLiteral("빠진 매장: %1").arg(storeList(removed, storeNames));
    return lines.join(QLatin1Char('\n'));
}

QString changedText(const QString& number, const QString& differences) {
    return QStringLiteral(
               "다른 사용자가 공지사항 %1을(를) 먼저 수정했습니다. 아무것도 저장하지 "
               "않았습니다.\n\n%2\n\n예: 내 내용으로 덮어쓰기\n아니요: 내 내용을 새 "
               "공지사항으로 등록\n취소: 다른 사용자의 내용 다시 읽기")
        .arg(number, differences);
}

QString changedBeforeDeleteText(const QString& number, const QString& differences) {
    return QStringLiteral(
               "다른 사용자가 공지사항 %1을(를) 먼저 수정했습니다. 아무것도 삭제하지 "
               "않았습니다.\n\n%2\n\n예: 그래도 삭제\n아니요: 다른 사용자의 내용 다시 "
               "읽기\n취소: 그대로 두기")
        .arg(number, differences);
}

QString goneText(const QString& number) {
    return QStringLiteral(
               "다른 사용자가 공지사항 %1을(를) 삭제했습니다. 아무것도 저장하지 않았습니다.\n"
               "내 내용을 새 공지사항으로 등록할까요?")
        .arg(number);
}

QString goneBeforeDeleteText(const QString& number) {
    return QStringLiteral("다른 사용자가 공지사항 %1을(를) 이미 삭제했습니다.").arg(number);
}

QString busyText(const QString& number) {
    return QStringLiteral(
               "다른 사용자가 지금 공지사항 %1을(를) 저장하고 있습니다. 아무것도 바꾸지 "
               "않았습니다. 잠시 후 다시 하세요.")
        .arg(number);
}
