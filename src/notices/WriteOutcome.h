#pragma once

#include <QString>
#include <QStringList>

class TOraQuery;
class TOraSession;

// What the window needs to know after a commit whose answer never came: is the write in
// the database whole, not there at all, or neither.

// A notice as the database holds it under one number: its row (none or one) and the store
// codes of its target rows, sorted.
struct StoredNotice {
    int rows = 0;        // notice rows under the number
    QStringList fields;  // 제목, 내용, 시작일, 종료일 of that row
    QStringList stores;  // 매장코드 of every target row, sorted
    bool operator==(const StoredNotice&) const = default;
};

// Reads what the database holds under `number` through `query`. Raises what the query
// raises.
StoredNotice readStoredNotice(TOraQuery* query, const QString& number);

enum class WriteOutcome {
    Done,     // the database holds exactly what the write meant to leave
    NotDone,  // the database holds what it held before the write
    Unknown,  // anything else, or the database could not be read
};

// How many notice and target rows were under the number before the write: the rows its
// deletes removed, none for a new number.
struct RowsBefore {
    int notices = 0;
    int stores = 0;
};

// Judges a write from what the database holds now under its number, what the write meant
// to leave there (the notice and its stores; nothing for a deletion) and what was there
// before it.
WriteOutcome judgeWrite(const StoredNotice& now, const StoredNotice& intended,
                        const RowsBefore& before);

// The write whose commit answer never came, by the lock its transaction held.
enum class LostWrite {
    NewNotice,  // the number lock
    Rewrite,    // the notice's row lock
    Delete,     // the notice's row lock
};

// After a commit whose answer never came, the lost transaction may still be alive on the
// server and commit after a look. So, in a transaction of `session` (on a new connection
// when the old one is gone), first takes the lock that transaction held, with a bounded
// wait: the server gives it only once that transaction has committed or rolled back. Then
// reads through `query` what the database holds under `number`, judges it and rolls back.
// Unknown when the lock cannot be had or the database cannot be read; raises nothing.
WriteOutcome settleLostWrite(TOraSession& session, TOraQuery* query, LostWrite write,
                             const QString& number, const StoredNotice& intended,
                             const RowsBefore& before);

// The box for an outcome that stays unknown: what happened, and how the user checks before
// pressing the button again.
QString unsettledWriteText(const QString& number);
QString unsettledDeleteText(const QString& number);
