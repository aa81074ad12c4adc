// Cuts arbitrary location texts, and checks that a well-formed text built from arbitrary
// pieces cuts back into exactly those pieces.
#include <QString>
#include <QStringList>
#include <cstdlib>

#include "update/UpdateText.h"

namespace {

QString without(QString s, const QString& chars) {
    for (QChar c : chars)
        s.remove(c);
    return s;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const update::FtpLocation loc = update::cutLocation(text);
    check(!loc.userName.contains(QLatin1Char(':')));
    check(!loc.password.contains(QLatin1Char('@')));
    check(!loc.host.contains(QLatin1Char(':')));
    check(!loc.portText.contains(QLatin1Char('/')));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    check(loc.folder == (slash >= 0 ? text.mid(slash + 1) : text));
    (void)update::portNumber(loc.portText);

    // Pieces separated by NUL bytes, cleaned to what the grammar allows, then joined.
    QStringList parts = text.split(QChar(0));
    while (parts.size() < 5)
        parts << QString();
    const update::FtpLocation want{without(parts[0], ":@/"), without(parts[1], "@/"),
                                   without(parts[2], ":@/"), without(parts[3], "/"), parts[4]};
    const QString joined = want.userName + ':' + want.password + '@' + want.host + ':' +
                           want.portText + '/' + want.folder;
    check(update::cutLocation(joined) == want);
    return 0;
}
