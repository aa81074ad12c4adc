/*
 * Turns the raw names stored in a cabinet into text and finds names that would collide on a
 * case-insensitive file system. decode refuses embedded zero bytes, then uses strict UTF-8 or an
 * iconv CP949 conversion; firstCaseClash works on paths already decoded.
 */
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
    // Each CP949 byte yields at most three UTF-8 bytes, so three times the input is enough; iconv
    // works on a mutable copy because it moves the input pointer forward.
    std::vector<char> out(static_cast<size_t>(stored.size()) * 3 + 4);
    char* inPtr = in.data();
    size_t inLeft = static_cast<size_t>(in.size());
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Leftover input means an invalid or cut-off multi-byte sequence, so the whole name is refused
    // rather than decoded in part.
    if (rc == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size() - outLeft));
}

}  // namespace

std::optional<QString> decode(const QByteArray& stored, bool utf8) {
    if (stored.contains('\0'))
        return std::nullopt;
    return utf8 ? SysUtils::strictUtf8(stored) : fromCp949(stored);
}

std::optional<QString> firstCaseClash(const QStringList& paths) {
    QSet<QString> files;
    for (const QString& path : paths) {
        const QString key = path.toCaseFolded();
        if (files.contains(key))
            return path;
        files.insert(key);
    }
    // Every prefix before a "/" is a folder that entry needs: for "Data" and "data/x.txt" the
    // prefix "data" is already a file, so "data/x.txt" is returned.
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
