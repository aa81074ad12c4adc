/*
 * Parses and writes the update control file. parseControlFile decodes the bytes as strict UTF-8
 * and requires the format line first. It then reads key: value lines, handing each file record to
 * parseFileRecord and the number, yes/no, hash and path fields to small parsers. Any problem
 * throws ControlFileError through fail, with the one-based line number. formatControlFile runs
 * checkManifest, which repeats the reader's limits on a finished manifest, before writing, so its
 * text parses back. Both sides share the header's limits and compare file names case-folded.
 */
#include "platform/webupdate/ControlFile.h"

#include <QSet>
#include <QStringList>
#include <limits>
#include <optional>

#include "platform/core/SysUtils.h"
#include "platform/webupdate/SafePath.h"

namespace {

const QByteArray kMagic = "NOTICES-UPDATE";
constexpr int kCurrentVersion = 1;
// Longer numbers are refused before conversion, so no overflow is possible.
constexpr int kMaxDigits = 18;

[[noreturn]] void fail(int line, const QString& what) {
    if (line > 0) {
        throw ControlFileError(QStringLiteral("control file line %1: %2").arg(line).arg(what));
    }
    throw ControlFileError(QStringLiteral("control file: %1").arg(what));
}

// The file is read line by line: nothing that could end or fake a line.
bool hasControlChar(const QString& text) {
    return SysUtils::hasControlChars(text, SysUtils::ControlChars::UnicodeAndLineSeparators);
}

// Empty when `segment` is a plain file or folder name usable on Windows and here.
QString segmentProblem(const QString& segment) {
    return safepath::stepProblem(segment);
}

// A relative folder path ("" allowed): returns it with "/" separators.
QString checkRelativePath(int line, const QString& what, const QString& path) {
    // Empty is allowed: no start program, or the application folder for a target.
    if (path.isEmpty()) {
        return path;
    }
    const QString problem = safepath::pathProblem(path);
    if (!problem.isEmpty()) {
        fail(line, QStringLiteral("%1 \"%2\": %3").arg(what, path, problem));
    }
    // The dereference relies on relativePath giving a value whenever pathProblem found no problem.
    return *safepath::relativePath(path);
}

qint64 parseNumber(int line, const QString& what, const QString& text, qint64 max) {
    // Leading zeros count as digits, so "0042" gives 42; a sign, a space or an empty text is
    // refused.
    if (text.isEmpty() || text.size() > kMaxDigits) {
        fail(line, QStringLiteral("%1 \"%2\" is not a number").arg(what, text));
    }
    qint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            fail(line, QStringLiteral("%1 \"%2\" is not a number").arg(what, text));
        }
        value = value * 10 + (c.unicode() - '0');
    }
    // The limit is checked after conversion: with a limit of 999, "1000" fails as over the limit,
    // not as a non-number.
    if (value > max) {
        fail(line, QStringLiteral("%1 %2 is over the limit of %3").arg(what).arg(value).arg(max));
    }
    return value;
}

bool parseYesNo(int line, const QString& what, const QString& text) {
    if (text == QLatin1String("yes")) {
        return true;
    }
    if (text == QLatin1String("no")) {
        return false;
    }
    fail(line, QStringLiteral("%1 must be yes or no, not \"%2\"").arg(what, text));
}

QByteArray parseHash(int line, const QString& text) {
    if (text.size() != 64) {
        fail(line, QStringLiteral("sha256 must have 64 hex digits"));
    }
    for (QChar c : text) {
        // Either letter case is accepted on reading; fromHex then gives exactly 32 bytes.
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c)) {
            fail(line, QStringLiteral("sha256 holds a character that is not a hex digit"));
        }
    }
    return QByteArray::fromHex(text.toLatin1());
}

UpdateFile parseFileRecord(int line, const QString& value) {
    // split always yields at least one part, so front() exists; "a.cab" alone gives one part and
    // later fails for the missing fields.
    const QStringList parts = value.split(QLatin1Char('|'));
    UpdateFile file;
    file.name = parts.front();
    const QString problem = segmentProblem(file.name);
    if (!problem.isEmpty()) {
        fail(line, QStringLiteral("file name: %1").arg(problem));
    }
    QSet<QString> seen;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
        // -1 means no "=" and 0 an empty key; the value is everything after the first "=", so it
        // may itself contain "=".
        if (eq <= 0) {
            fail(line, QStringLiteral("field \"%1\" is not key=value").arg(parts[i]));
        }
        const QString key = parts[i].left(eq);
        const QString v = parts[i].mid(eq + 1);
        // The repeat test comes before the key is recognised, so a repeated unknown key is
        // reported as given twice.
        if (seen.contains(key)) {
            fail(line, QStringLiteral("field \"%1\" given twice").arg(key));
        }
        seen.insert(key);
        if (key == QLatin1String("size")) {
            file.size = parseNumber(line, QStringLiteral("size"), v, kMaxUpdateFileBytes);
        } else if (key == QLatin1String("sha256")) {
            file.sha256 = parseHash(line, v);
        } else if (key == QLatin1String("target")) {
            file.targetDir = checkRelativePath(line, QStringLiteral("target"), v);
        } else if (key == QLatin1String("app")) {
            file.appFile = parseYesNo(line, QStringLiteral("app"), v);
        } else {
            fail(line, QStringLiteral("unknown field \"%1\"").arg(key));
        }
    }
    // Every field is required even when empty: "target=" must appear to place the file in the
    // application folder.
    for (const char* needed : {"size", "sha256", "target", "app"}) {
        if (!seen.contains(QLatin1String(needed))) {
            fail(line, QStringLiteral("file \"%1\" lacks the field %2").arg(file.name, needed));
        }
    }
    return file;
}

// Checks everything a reader would refuse; `line` 0 when writing.
void checkManifest(const UpdateManifest& m) {
    if (m.formatVersion != kCurrentVersion) {
        fail(0, QStringLiteral("unsupported format version %1").arg(m.formatVersion));
    }
    // The reader accepts only digits, so a negative sequence can only come from a manifest built
    // in code.
    if (m.sequence < 0) {
        fail(0, QStringLiteral("negative sequence"));
    }
    if (m.files.size() > kMaxUpdateFiles) {
        fail(0, QStringLiteral("more than %1 files listed").arg(kMaxUpdateFiles));
    }
    if (hasControlChar(m.startParams)) {
        fail(0, QStringLiteral("control character in start-params"));
    }
    checkRelativePath(0, QStringLiteral("start-app"), m.startApp);
    QSet<QString> names;
    qint64 total = 0;
    for (const UpdateFile& f : m.files) {
        const QString problem = segmentProblem(f.name);
        if (!problem.isEmpty()) {
            fail(0, QStringLiteral("file name: %1").arg(problem));
        }
        checkRelativePath(0, QStringLiteral("target"), f.targetDir);
        if (f.sha256.size() != 32) {
            fail(0, QStringLiteral("file \"%1\" has no SHA-256").arg(f.name));
        }
        if (f.size < 0 || f.size > kMaxUpdateFileBytes) {
            fail(0, QStringLiteral("file \"%1\" size %2 out of range")
                        .arg(f.name, QString::number(f.size)));
        }
        // At most 256 files of at most 1 GiB each keeps the sum far below the qint64 range.
        total += f.size;
        names.insert(f.name.toCaseFolded());
    }
    // Names are folded, so "App.exe" and "APP.EXE" make the set smaller than the list and count as
    // a repeat.
    if (names.size() != m.files.size()) {
        fail(0, QStringLiteral("a file name is listed twice"));
    }
    if (total > kMaxUpdateTotalBytes) {
        fail(0, QStringLiteral("listed files total %1 bytes, over the limit").arg(total));
    }
}

}  // namespace

UpdateManifest parseControlFile(const QByteArray& data) {
    // The size limit is checked before decoding, so an oversized input is never converted.
    if (data.size() > kMaxControlFileBytes) {
        fail(0, QStringLiteral("larger than %1 bytes").arg(kMaxControlFileBytes));
    }
    if (data.isEmpty()) {
        fail(0, QStringLiteral("empty"));
    }
    std::optional<QString> decoded = SysUtils::strictUtf8(data);
    if (!decoded) {
        fail(0, QStringLiteral("not valid UTF-8 text"));
    }
    QString text = std::move(*decoded);
    // A file saved by a Windows editor may begin with a byte order mark.
    if (text.startsWith(QChar(0xfeff))) {
        text.remove(0, 1);
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final newline would leave an empty last piece; dropping it stops "...\n" from adding a
    // blank line, and "\n" alone leaves no lines, which ends as "empty" below.
    if (!text.isEmpty() && text.endsWith(QLatin1Char('\n'))) {
        lines.removeLast();
    }

    UpdateManifest m;
    bool haveMagic = false;
    QSet<QString> headers;
    QSet<QString> names;
    qint64 total = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int no = int(i + 1);
        QString line = lines[i];
        // One trailing CR is removed per line so CRLF files read like LF files.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // The first line, even a blank one, must be the format line: "NOTICES-UPDATE 1" splits on
        // its single space into two parts, and only the current version is accepted.
        if (!haveMagic) {
            const QStringList first = line.split(QLatin1Char(' '));
            if (first.size() != 2 || first[0] != QLatin1String(kMagic)) {
                fail(no, QStringLiteral("not an update control file"));
            }
            const qint64 version = parseNumber(no, QStringLiteral("format version"), first[1], 999);
            if (version != kCurrentVersion) {
                fail(no, QStringLiteral("unsupported format version %1").arg(version));
            }
            haveMagic = true;
            continue;
        }
        // Blank and comment lines are skipped before the control-character test, so comment text
        // is not tested.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (hasControlChar(line)) {
            fail(no, QStringLiteral("control character in line"));
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // -1 means no colon and 0 an empty key; the key is not trimmed, so "sequence : 1" yields
        // the unknown key "sequence ".
        if (colon <= 0) {
            fail(no, QStringLiteral("not a \"key: value\" line"));
        }
        const QString key = line.left(colon);
        QString value = line.mid(colon + 1);
        // Only one space after the colon is removed; any further spaces stay in the value, which
        // matters for start-params.
        if (value.startsWith(QLatin1Char(' '))) {
            value.remove(0, 1);
        }
        if (key == QLatin1String("file")) {
            if (m.files.size() >= kMaxUpdateFiles) {
                fail(no, QStringLiteral("more than %1 files listed").arg(kMaxUpdateFiles));
            }
            UpdateFile f = parseFileRecord(no, value);
            const QString folded = f.name.toCaseFolded();
            if (names.contains(folded)) {
                fail(no, QStringLiteral("file \"%1\" listed twice").arg(f.name));
            }
            names.insert(folded);
            // The running total is checked after each record, and each size is at most 1 GiB, so
            // the sum cannot overflow before the check fails.
            total += f.size;
            if (total > kMaxUpdateTotalBytes) {
                fail(no, QStringLiteral("listed files total more than %1 bytes")
                             .arg(kMaxUpdateTotalBytes));
            }
            m.files.append(f);
            continue;
        }
        // file records are kept out of this set, so they may repeat up to the file limit, while
        // each header key appears at most once.
        if (headers.contains(key)) {
            fail(no, QStringLiteral("\"%1\" given twice").arg(key));
        }
        headers.insert(key);
        if (key == QLatin1String("sequence")) {
            m.sequence = parseNumber(no, key, value, std::numeric_limits<qint64>::max());
        } else if (key == QLatin1String("replaces-app")) {
            m.replacesApp = parseYesNo(no, key, value);
        } else if (key == QLatin1String("start-app")) {
            m.startApp = checkRelativePath(no, key, value);
        } else if (key == QLatin1String("start-params")) {
            // start-params is taken as written; control characters were already refused for the
            // whole line.
            m.startParams = value;
        } else {
            fail(no, QStringLiteral("unknown key \"%1\"").arg(key));
        }
    }
    // Reached only when no line was left after the split, as for the input "\n".
    if (!haveMagic) {
        fail(0, QStringLiteral("empty"));
    }
    // start-app and start-params may be absent and then stay empty.
    for (const char* needed : {"sequence", "replaces-app"}) {
        if (!headers.contains(QLatin1String(needed))) {
            fail(0, QStringLiteral("\"%1\" is missing").arg(needed));
        }
    }
    return m;
}

QByteArray formatControlFile(const UpdateManifest& manifest) {
    // Checking first makes a manifest the reader would refuse throw instead of being written.
    checkManifest(manifest);
    const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    QString text;
    text += QStringLiteral("%1 %2\n").arg(QLatin1String(kMagic)).arg(manifest.formatVersion);
    text += QStringLiteral("sequence: %1\n").arg(manifest.sequence);
    text += QStringLiteral("replaces-app: %1\n").arg(yesNo(manifest.replacesApp));
    // Empty start-app and start-params are still written; the reader takes "start-app: " as an
    // empty value, which checkRelativePath accepts.
    text += QStringLiteral("start-app: ") + manifest.startApp + QLatin1Char('\n');
    text += QStringLiteral("start-params: ") + manifest.startParams + QLatin1Char('\n');
    for (const UpdateFile& f : manifest.files) {
        QString target = f.targetDir;
        // Targets held with "\" between folders are written with "/", the separator
        // checkRelativePath returns on reading.
        target.replace(QLatin1Char('\\'), QLatin1Char('/'));
        text += QStringLiteral("file: %1|size=%2|sha256=%3|target=%4|app=%5\n")
                    .arg(f.name, QString::number(f.size), QString::fromLatin1(f.sha256.toHex()),
                         target, yesNo(f.appFile));
    }
    QByteArray out = text.toUtf8();
    // The reader's limit is on bytes, so it is checked on the UTF-8 form, where a non-ASCII name
    // takes more than one byte per character.
    if (out.size() > kMaxControlFileBytes) {
        fail(0, QStringLiteral("would be larger than %1 bytes").arg(kMaxControlFileBytes));
    }
    return out;
}
