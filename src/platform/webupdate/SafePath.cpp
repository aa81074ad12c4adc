/*
 * Checks names and relative paths that will be used inside the program folder, and returns a
 * readable reason instead of a bare yes or no. pathProblem refuses empty, over-long and absolute
 * input, turns backslashes into slashes and passes each step to stepProblem, which calls
 * isDeviceName last. isSafe and relativePath only test whether pathProblem returned empty text.
 * The first check that fails decides the reason the caller sees.
 */
#include "platform/webupdate/SafePath.h"

#include <QSet>
#include <QStringList>

#include "platform/core/SysUtils.h"

namespace safepath {

namespace {

// Both limits count UTF-16 code units of the QString, not bytes or visible characters.
constexpr qsizetype kMaxStep = 255;
constexpr qsizetype kMaxPath = 1024;

bool isPortDigit(QChar d) {
    // Digits, and the superscripts one to three that Windows also maps to ports.
    return (d >= QLatin1Char('0') && d <= QLatin1Char('9')) || d == QChar(0x00B9) ||
           d == QChar(0x00B2) || d == QChar(0x00B3);
}

}  // namespace

bool isDeviceName(const QString& step) {
    // Windows ignores the extension and trailing blanks when it looks for a device.
    QString base = step.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QSet<QString> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    if (plain.contains(base))
        return true;
    // The length must be exactly four, so "COM10" is not a device name, while "com²" is one
    // through isPortDigit.
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           isPortDigit(base.at(3));
}

QString stepProblem(const QString& step) {
    if (step.isEmpty())
        return QStringLiteral("empty name");
    if (step == QLatin1String(".") || step == QLatin1String(".."))
        return QStringLiteral("\"%1\" step").arg(step);
    if (SysUtils::hasControlChars(step, SysUtils::ControlChars::UnicodeAndLineSeparators))
        return QStringLiteral("control character in name");
    for (QChar c : step) {
        // This also refuses ':', so a drive prefix such as "C:" fails as a step even though
        // pathProblem has no check of its own for it.
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            return QStringLiteral("character '%1' not allowed in \"%2\"").arg(c).arg(step);
    }
    // Windows drops a trailing dot or blank, which would make two names one.
    if (step.front().isSpace() || step.back().isSpace() || step.endsWith(QLatin1Char('.')))
        return QStringLiteral("\"%1\" starts or ends with a blank or ends with a dot").arg(step);
    if (isDeviceName(step))
        return QStringLiteral("\"%1\" is a device name").arg(step);
    // The length is tested last, so a 300-character name that also holds '?' is reported for the
    // character.
    if (step.size() > kMaxStep)
        return QStringLiteral("name longer than %1 characters").arg(kMaxStep);
    return {};
}

QString pathProblem(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("empty path");
    if (path.size() > kMaxPath)
        return QStringLiteral("longer than %1 characters").arg(kMaxPath);
    // After this, "a\b" and "a/b" are the same path, and a leading backslash is refused as
    // absolute on the next line.
    const QString normal = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normal.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute");
    // split keeps empty parts, so "a//b" or a trailing "/" produces an empty step, which
    // stepProblem refuses.
    for (const QString& step : normal.split(QLatin1Char('/'))) {
        const QString problem = stepProblem(step);
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

bool isSafe(const QString& path) {
    return pathProblem(path).isEmpty();
}

std::optional<QString> relativePath(const QString& path) {
    if (!pathProblem(path).isEmpty())
        return std::nullopt;
    // The caller gets the normalised form, with "/" as the only separator.
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

}  // namespace safepath
