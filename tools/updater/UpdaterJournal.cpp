/*
 * Keeps the swap journal as a text file in the application folder: a header line, a state line,
 * then one tab-separated line per file holding target, backup and a 1/0 original flag. save
 * rewrites the file whole through QSaveFile, load parses it strictly, and unfinished reports
 * whether a journal exists without state done.
 */
#include "updater/UpdaterJournal.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QByteArray kMagic = "notices-updater-journal 1";
}

UpdaterJournal::UpdaterJournal(QString appDir) : appDir_(std::move(appDir)) {}

QString UpdaterJournal::path() const {
    return QDir(appDir_).filePath(QStringLiteral("notices-updater.journal"));
}

bool UpdaterJournal::unfinished() const {
    QList<JournalEntry> entries;
    bool done = false;
    if (!QFile::exists(path()))
        return false;
    // A journal we cannot read is treated as unfinished: rolling back is the safe side.
    if (!load(entries, done))
        return true;
    return !done;
}

bool UpdaterJournal::load(QList<JournalEntry>& entries, bool& done) const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A trailing newline leaves an empty last element, which the loop skips; e.g. header,
    // "state\tdone" and one entry split into four parts, the last one empty.
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != kMagic)
        return false;
    entries.clear();
    done = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split('\t');
        // Any line that is not a well-formed state or entry line fails the whole load, which
        // unfinished then counts as unfinished; if several state lines appear, the last wins.
        if (parts.first() == "state" && parts.size() == 2) {
            done = parts.at(1) == "done";
        } else if (parts.first() == "entry" && parts.size() == 4) {
            entries.append({QString::fromUtf8(parts.at(1)), QString::fromUtf8(parts.at(2)),
                            parts.at(3) == "1"});
        } else {
            return false;
        }
    }
    return true;
}

bool UpdaterJournal::save(const QList<JournalEntry>& entries, bool done) const {
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = kMagic + '\n';
    text += QByteArray("state\t") + (done ? "done" : "swapping") + '\n';
    for (const JournalEntry& e : entries) {
        text += "entry\t" + e.target.toUtf8() + '\t' + e.backup.toUtf8() + '\t' +
                (e.hadOriginal ? "1" : "0") + '\n';
    }
    // On a short write the temporary file is discarded, so any earlier journal stays as it was.
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool UpdaterJournal::remove() const {
    // A missing journal counts as removed.
    return !QFile::exists(path()) || QFile::remove(path());
}
