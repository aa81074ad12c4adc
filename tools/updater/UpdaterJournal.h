#pragma once

#include <QList>
#include <QString>

// The swap journal kept beside the application while files are being replaced. Every step
// is written down before it is taken, so an interrupted swap can be undone at the next start.
struct JournalEntry {
    QString target;  // relative to the application folder
    QString backup;  // relative to the application folder
    bool hadOriginal = false;
};

class UpdaterJournal {
public:
    explicit UpdaterJournal(QString appDir);

    QString path() const;
    // True when a journal exists whose swap never reached "done".
    bool unfinished() const;
    // Reads the entries of the journal on disk; false when it is missing or unreadable.
    bool load(QList<JournalEntry>& entries, bool& done) const;
    // Replaces the journal on disk atomically.
    bool save(const QList<JournalEntry>& entries, bool done) const;
    bool remove() const;

private:
    QString appDir_;
};
