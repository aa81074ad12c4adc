/*
 * Text rules of the update check and download run: cutting a location text into FTP pieces, a-to-z
 * upper-casing, extensions, and the presence and due decisions over the server's listings. Names
 * matched against listings hold one char per byte, so listedName converts the program's name the
 * same way.
 */
#include "update/UpdateText.h"

#include <QFile>

#include "platform/core/SysUtils.h"

namespace update {

// Example: "u:p@h:21/pub" gives user "u", password "p", host "h", port "21", folder "pub". Each
// piece is cut on its own, so with no "@" the text before the first ":" is both user and host.
FtpLocation cutLocation(const QString& text) {
    FtpLocation loc;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        loc.userName = text.left(colon);
        const qsizetype at = text.indexOf(QLatin1Char('@'), colon + 1);
        if (at >= 0)
            loc.password = text.mid(colon + 1, at - colon - 1);
    } else {
        const qsizetype at = text.indexOf(QLatin1Char('@'));
        if (at >= 0)
            loc.password = text.left(at);
    }

    const qsizetype firstAt = text.indexOf(QLatin1Char('@'));
    const QString rest = firstAt >= 0 ? text.mid(firstAt + 1) : text;
    const qsizetype restColon = rest.indexOf(QLatin1Char(':'));
    if (restColon >= 0)
        loc.host = rest.left(restColon);
    const qsizetype portStart = restColon >= 0 ? restColon + 1 : 0;
    const qsizetype slash = rest.indexOf(QLatin1Char('/'), portStart);
    if (slash >= 0)
        loc.portText = rest.mid(portStart, slash - portStart);

    const qsizetype firstSlash = text.indexOf(QLatin1Char('/'));
    loc.folder = firstSlash >= 0 ? text.mid(firstSlash + 1) : text;
    return loc;
}

int portNumber(const QString& portText) {
    int port = 0;
    // "21" gives 21; "" or "2x" gives 1.
    return SysUtils::TryStrToInt(portText, port) ? port : 1;
}

QString upperText(const QString& text) {
    QString out = text;
    // Only a to z shift by 0x20, so Latin-1 chars standing for UTF-8 bytes never change.
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 0x20);
    return out;
}

QString changeFileExt(const QString& path, const QString& ext) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot counts only after the last "/": "dir.v2/app" gives "dir.v2/app.UPI".
    return (dot > slash ? path.left(dot) : path) + ext;
}

QString listedName(const QString& exePath) {
    const QString name = exePath.mid(exePath.lastIndexOf(QLatin1Char('/')) + 1);
    // Each UTF-8 byte becomes one Latin-1 char, so a Korean syllable turns into three chars.
    return QString::fromLatin1(name.toUtf8());
}

int presenceCount(const QStringList& names, const QString& exeFileName) {
    const QString control = upperText(changeFileExt(exeFileName, QStringLiteral(".UPI")));
    const QString archive =
        SysUtils::Trim(upperText(changeFileExt(exeFileName, QStringLiteral(".CAB"))));
    int count = 0;
    for (const QString& entry : names) {
        const QString key = SysUtils::Trim(upperText(entry));
        if (key == control)
            ++count;
        if (key == archive)
            ++count;
    }
    return count;
}

bool updateDue(const QStringList& names, const QStringList& details, const QString& exeFileName,
               const QString& recorded, QString& controlFileName, QString& newUpdateCode) {
    const QString control = upperText(changeFileExt(exeFileName, QStringLiteral(".UPI")));
    const QString archive =
        SysUtils::Trim(upperText(changeFileExt(exeFileName, QStringLiteral(".CAB"))));
    bool due = false;
    for (const QString& entry : names) {
        const QString key = SysUtils::Trim(upperText(entry));
        if (key == control)
            controlFileName = entry;
        if (key == archive) {
            // Every detail line is rescanned for each matching entry, so the last differing line
            // sets newUpdateCode.
            for (const QString& line : details) {
                const QString lineKey = SysUtils::Trim(upperText(line));
                if (lineKey.contains(key) && lineKey != recorded) {
                    newUpdateCode = lineKey;
                    due = true;
                }
            }
        }
    }
    return due;
}

QString fileExtension(const QString& path) {
    qsizetype i = path.size() - 1;
    for (; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('.'))
            return path.mid(i);
        // Stopping at a separator means "a.b/c" and "C:x" have no extension.
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            break;
    }
    return QString();
}

QString progressText(qint64 pos, qint64 size) {
    return SysUtils::FormatThousands(pos) + QStringLiteral(" / ") +
           SysUtils::FormatThousands(size) + QStringLiteral(" Byte");
}

QString ftpDirectory(const QString& folder, const QString& shipped) {
    if (folder == QLatin1String("."))
        return shipped;
    return QLatin1Char('/') + folder;
}

QString serverSpelling(const QStringList& names, const QString& url) {
    QString result = url;
    for (const QString& entry : names) {
        if (SysUtils::Trim(upperText(entry)) != upperText(result))
            continue;
        // Otherwise the untrimmed entry replaces result, keeping any spaces the listing had.
        if (SysUtils::Trim(entry) == result)
            continue;
        result = entry;
    }
    return result;
}

bool namesArchive(const QString& path) {
    return upperText(fileExtension(path)) == QLatin1String(".CAB");
}

namespace message {

QString diskFull() {
    return QStringLiteral("디스크 공간이 부족하여 업데이트할수 없습니다");
}

QString folderNotWritable() {
    return QStringLiteral("프로그램 폴더에 쓸수 없어 업데이트할수 없습니다");
}

QString recoveryFailed() {
    return QStringLiteral("중단된 업데이트를 복구할수 없습니다\r\n관리자에게 문의하시기바랍니다");
}

QString updateUnderWay() {
    return QStringLiteral(
        "다른 프로그램에서 업데이트를 진행하고 있습니다\r\n업데이트 없이 시작합니다");
}

QString updateNotApplied() {
    return QStringLiteral("업데이트를 적용하지 못했습니다\r\n다음 실행때 다시 업데이트합니다");
}

}  // namespace message

qint64 installedSequence(const QString& exePath) {
    QFile file(changeFileExt(exePath, QStringLiteral(".build")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // At most 64 bytes are read; a negative or non-numeric value also gives 0.
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : 0;
}

}  // namespace update
