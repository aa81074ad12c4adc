#include "platform/webupdate/CabNames.h"

#include <iconv.h>

#include <QSet>
#include <cerrno>
#include <vector>

#include "platform/core/SysUtils.h"

namespace CabNames {

namespace {

// glibc's converter maps the full unified Hangul code; Qt's "CP949" alias resolves to an
// IBM table that gets the extended syllables wrong.
std::optional<QString> fromCp949(const QByteArray& stored) {
    iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray in = stored;
    std::vector<char> out(static_cast<size_t>(stored.size()) * 3 + 4);
    char* inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size() - outLeft));
}

// Characters a Windows file name cannot hold (control characters aside).
bool isForbiddenChar(QChar c) {
    switch (c.unicode()) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<QString> decode(const QByteArray& stored, bool utf8) {
    if (stored.contains('\0'))
        return std::nullopt;
    return utf8 ? SysUtils::strictUtf8(stored) : fromCp949(stored);
}

bool isDeviceName(const QString& step) {
    // Windows ignores the extension and trailing blanks when it looks for a device.
    QString base = step.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QSet<QString> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    if (plain.contains(base))
        return true;
    if (base.size() == 4 &&
        (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar d = base.at(3);
        // Digits, and the superscripts one to three that Windows also maps to ports.
        return (d >= QLatin1Char('0') && d <= QLatin1Char('9')) || d == QChar(0x00B9) ||
               d == QChar(0x00B2) || d == QChar(0x00B3);
    }
    return false;
}

std::optional<QString> relativePath(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    QString path = name;
    // Both separators count: Windows would read a "/" as a folder step as well.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList steps = path.split(QLatin1Char('/'));
    for (const QString& step : steps) {
        if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String(".."))
            return std::nullopt;
        if (SysUtils::hasControlChars(step, SysUtils::ControlChars::Unicode))
            return std::nullopt;
        for (QChar c : step) {
            if (isForbiddenChar(c))
                return std::nullopt;
        }
        // Windows drops a trailing dot or blank, which would make two names one.
        if (step.endsWith(QLatin1Char('.')) || step.endsWith(QLatin1Char(' ')))
            return std::nullopt;
        if (isDeviceName(step))
            return std::nullopt;
    }
    return steps.join(QLatin1Char('/'));
}

std::optional<QString> firstCaseClash(const QStringList& paths) {
    QSet<QString> files;
    for (const QString& path : paths) {
        const QString key = path.toCaseFolded();
        if (files.contains(key))
            return path;
        files.insert(key);
    }
    for (const QString& path : paths) {
        const QString key = path.toCaseFolded();
        for (qsizetype i = key.indexOf(QLatin1Char('/')); i >= 0;
             i = key.indexOf(QLatin1Char('/'), i + 1)) {
            if (files.contains(key.left(i)))
                return path;
        }
    }
    return std::nullopt;
}

}  // namespace CabNames
