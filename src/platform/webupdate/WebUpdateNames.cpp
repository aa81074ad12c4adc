/*
 * Helpers for update paths: the last part of a URL or path, and a folder joined to a name with
 * "/".
 */
#include "platform/webupdate/WebUpdateNames.h"

#include <algorithm>

namespace webupdatenames {

QString namePart(const QString& url) {
    // With neither separator present, both searches give -1, so the whole text is returned.
    const qsizetype cut =
        std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
    return url.mid(cut + 1);
}

QString joinRel(const QString& dir, const QString& name) {
    QString d = QString(dir).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    // An empty folder, or one made only of separators, yields the bare name.
    return d.isEmpty() ? name : d + QLatin1Char('/') + name;
}

}  // namespace webupdatenames
