#pragma once

#include <QHash>
#include <QString>

#include "notices/WriteOutcome.h"

// A rewrite or delete acts on the notice this window read. Before it writes, what is stored
// now is set against that; a colleague's change since is shown instead of overwritten.

enum class NoticeChange {
    Same,     // stored as this window read it
    Changed,  // someone rewrote it since
    Gone,     // someone deleted it since
};

NoticeChange compareNotice(const StoredNotice& read, const StoredNotice& now);

// One line per difference: title, body, dates, stores added and removed (each store by its
// code and, when known, its name).
QString describeChange(const StoredNotice& read, const StoredNotice& now,
                       const QHash<QString, QString>& storeNames = {});

// The box texts. Changed: the differences and the three choices (예 overwrite with mine,
// 아니요 register mine as new, 취소 reload theirs: the one that writes nothing answers Escape
// and is the default). Gone: the offer to register it as new. Busy: someone holds the notice
// past the wait. A deletion's own: 예 delete anyway, 아니요 reload theirs, 취소 leave it; and
// that it is gone already.
QString changedText(const QString& number, const QString& differences);
QString changedBeforeDeleteText(const QString& number, const QString& differences);
QString goneText(const QString& number);
QString goneBeforeDeleteText(const QString& number);
QString busyText(const QString& number);
