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

// The box texts. Changed: the differences and the three choices (예 reload theirs, 아니요
// overwrite with mine, 취소 register mine as new). Gone: the offer to register it as new.
// Busy: someone holds the notice past the wait.
QString changedText(const QString& number, const QString& differences);
QString goneText(const QString& number);
QString busyText(const QString& number);
