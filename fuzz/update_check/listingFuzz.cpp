// Arbitrary FTP folder listings through the update check: the server's NLST and LIST answers
// split into lines, the presence count, the decision against a record, and the run's fix-up
// of a name to the server's spelling. Checks what the check relies on of each.
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "platform/ftp/IdFTP.h"
#include "update/UpdateText.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// One line of an answer holds no line end, and the lines put back together with the line
// ends taken out give the answer without its line ends.
void checkLines(const QByteArray& answer, const QStringList& lines) {
    QByteArray joined;
    for (const QString& line : lines) {
        check(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
        joined += line.toLatin1();
    }
    QByteArray bare = answer;
    bare.replace('\r', QByteArray()).replace('\n', QByteArray());
    check(joined == bare);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The name listing, a NUL byte, the detailed listing, a NUL byte, the recorded value.
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    const QByteArray nameAnswer = parts.value(0);
    const QByteArray detailAnswer = parts.value(1);
    const QString recorded = update::upperText(QString::fromLatin1(parts.value(2)));

    const QStringList names = TIdFTP::splitLines(nameAnswer);
    const QStringList details = TIdFTP::splitLines(detailAnswer);
    checkLines(nameAnswer, names);
    checkLines(detailAnswer, details);

    const QString exe = QStringLiteral("notices");
    const int count = update::presenceCount(names, exe);
    check(count >= 0 && count <= 2 * names.size());

    QString control, newCode;
    const bool due = update::updateDue(names, details, exe, recorded, control, newCode);
    // The control file's name is taken from the listing as listed; a new code only when due,
    // and then a detailed line that names the archive and differs from the record.
    check(control.isEmpty() || names.contains(control));
    check(due != newCode.isNull());
    if (due) {
        check(newCode != recorded);
        check(newCode.contains(QLatin1String("NOTICES.CAB")));
        check(newCode == update::upperText(newCode));
        check(newCode.front().unicode() > 0x20 && newCode.back().unicode() > 0x20);
    }

    const QString spelled = update::serverSpelling(names, QStringLiteral("notices.UPI"));
    check(spelled == QLatin1String("notices.UPI") || names.contains(spelled));
    return 0;
}
