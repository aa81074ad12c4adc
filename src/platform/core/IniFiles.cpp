/*
 * Reads and edits INI text held as raw bytes: the text is split into lines, section headers and
 * key=value entries are found after trimming spaces and tabs, and names match without regard to
 * case. IniText::read and IniText::write work on the whole text in memory. TIniFile loads the
 * file, hands its bytes to them and, for a change, writes the whole result back through
 * os::writeFileDurably. A write keeps every other line's bytes but ends each line, the last one
 * included, with CRLF.
 */
#include "platform/core/IniFiles.h"

#include <QFile>
#include <QList>

#include "platform/os/Files.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimBlanks(const QByteArray& s) {
    qsizetype first = 0, last = s.size();
    while (first < last && isBlank(s[first]))
        ++first;
    while (last > first && isBlank(s[last - 1]))
        --last;
    return s.mid(first, last - first);
}

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A lone \r, a lone \n or a \r\n pair each end one line, so "a\r\nb\n" gives "a" and "b". A final
// line without a break is kept, and no empty line follows a closing break.
QList<QByteArray> splitLines(const QByteArray& content) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] != '\n' && content[i] != '\r')
            continue;
        lines << content.mid(start, i - start);
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < content.size())
        lines << content.mid(start);
    return lines;
}

// "[name]" gives name; anything else gives a null array.
QByteArray sectionName(const QByteArray& line) {
    QByteArray t = trimBlanks(line);
    if (!t.startsWith('['))
        return {};
    qsizetype close = t.indexOf(']');
    QByteArray name = trimBlanks(t.mid(1, close < 0 ? -1 : close - 1));
    // A header such as "[]" must still count as a section, because callers tell section lines from
    // other lines by a null name.
    return name.isNull() ? QByteArray("") : name;
}

// "key=value": true with the parts; comments and lines without "=" are not entries.
bool entry(const QByteArray& line, QByteArray& key, QByteArray& value) {
    QByteArray t = trimBlanks(line);
    if (t.startsWith(';'))
        return false;
    qsizetype eq = t.indexOf('=');
    if (eq < 0)
        return false;
    key = trimBlanks(t.left(eq));
    value = trimBlanks(t.mid(eq + 1));
    return true;
}

bool hasLineBreak(const QByteArray& s) {
    return s.contains('\n') || s.contains('\r');
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace

namespace IniText {

QByteArray read(const QByteArray& content, const QByteArray& section, const QByteArray& key,
                const QByteArray& def) {
    bool inSection = false;
    bool seenSection = false;
    for (const QByteArray& line : splitLines(content)) {
        QByteArray name = sectionName(line);
        if (!name.isNull()) {
            // Reaching the next header while inside the first matching section ends the search, so
            // a later section with the same name is never read.
            if (seenSection && inSection)
                break;  // the first section of that name counts
            inSection = sameName(name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        QByteArray k, v;
        if (inSection && entry(line, k, v) && sameName(k, key))
            return v;
    }
    return def;
}

QByteArray write(const QByteArray& content, const QByteArray& section, const QByteArray& key,
                 const QByteArray* value) {
    QList<QByteArray> lines = splitLines(content);
    qsizetype sectionAt = -1, end = -1, keyAt = -1;
    // Only the first matching section and the first matching key inside it are found; end is the
    // index of the next header.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name = sectionName(lines[i]);
        if (!name.isNull()) {
            if (sectionAt >= 0) {
                end = i;
                break;
            }
            if (sameName(name, section))
                sectionAt = i;
            continue;
        }
        QByteArray k, v;
        if (sectionAt >= 0 && keyAt < 0 && entry(lines[i], k, v) && sameName(k, key))
            keyAt = i;
    }
    if (sectionAt >= 0 && end < 0)
        end = lines.size();

    // With no such key the content comes back byte for byte, and DeleteKey relies on that to skip
    // writing.
    if (!value) {
        if (keyAt < 0)
            return content;
        lines.removeAt(keyAt);
    } else {
        // The whole line is rebuilt from the given key, so that line's original spacing and key
        // spelling are replaced.
        QByteArray line = key + '=' + *value;
        if (keyAt >= 0) {
            lines[keyAt] = line;
        } else if (sectionAt >= 0) {
            // After the section's last entry, before any blank lines that part it from the next.
            qsizetype at = end;
            // For the lines [a], x=1, blank, [b], end is 3 and the blank line moves the insert
            // point to 2, giving [a], x=1, y=2, blank, [b].
            while (at > sectionAt + 1 && trimBlanks(lines[at - 1]).isEmpty())
                --at;
            lines.insert(at, line);
        } else {
            // A missing section is appended at the end of the text, header first, then the entry.
            lines << '[' + section + ']' << line;
        }
    }
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

}  // namespace IniText

QByteArray TIniFile::ReadString(const QString& section, const QString& key,
                                const QByteArray& def) const {
    // A missing file gives the default without any reading; an unreadable file reads as empty
    // text, which also gives the default.
    if (!QFile::exists(fileName_))
        return def;
    return IniText::read(readAll(fileName_), section.toUtf8(), key.toUtf8(), def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QByteArray& value) {
    const QByteArray s = section.toUtf8(), k = key.toUtf8();
    // Each refused part would change how the line reads back: a break splits the line, ']' ends
    // the header early, and '=' in the key moves where the key ends. An empty key is refused as
    // well.
    if (hasLineBreak(s) || s.contains(']') || hasLineBreak(k) || k.contains('=') || k.isEmpty() ||
        hasLineBreak(value))
        throw EIniFileException(
            QStringLiteral("Unable to write to %1: the entry does not fit an INI line")
                .arg(fileName_));
    QByteArray content = QFile::exists(fileName_) ? readAll(fileName_) : QByteArray();
    QByteArray updated = IniText::write(content, s, k, &value);
    // The whole updated text replaces the file, and a failed write raises with the returned
    // status.
    const os::Status st = os::writeFileDurably(fileName_, updated);
    if (!st.ok())
        throw EIniFileException(
            QStringLiteral("Unable to write to %1: %2").arg(fileName_, st.text()), st);
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    if (!QFile::exists(fileName_))
        return;
    QByteArray content = readAll(fileName_);
    QByteArray updated = IniText::write(content, section.toUtf8(), key.toUtf8(), nullptr);
    // Nothing is written when the key was not in the file.
    if (updated == content)
        return;
    const os::Status st = os::writeFileDurably(fileName_, updated);
    if (!st.ok())
        throw EIniFileException(
            QStringLiteral("Unable to write to %1: %2").arg(fileName_, st.text()), st);
}
