// Reads arbitrary record files, and checks that writing the update key into any content
// reads back the value and leaves every other section's value alone.
#include <QByteArray>
#include <cstdlib>

#include "platform/core/IniFiles.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

QByteArray trimBlanks(QByteArray s) {
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
        s.chop(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Content, then a NUL byte, then the value to write.
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray content = nul >= 0 ? input.left(nul) : input;
    QByteArray value = nul >= 0 ? input.mid(nul + 1) : QByteArray();
    value.replace('\r', ' ').replace('\n', ' ');

    const QByteArray before = IniText::read(content, "UPDATE", "UpdateCode", "<none>");
    const QByteArray other = IniText::read(content, "OTHER", "Key", "<none>");
    const QByteArray written = IniText::write(content, "UPDATE", "UpdateCode", &value);
    check(IniText::read(written, "update", "updatecode", "<none>") == trimBlanks(value));
    check(IniText::read(written, "OTHER", "Key", "<none>") == other);
    check(written.endsWith("\r\n"));

    const QByteArray deleted = IniText::write(content, "UPDATE", "UpdateCode", nullptr);
    if (before == "<none>")
        check(deleted == content);
    return 0;
}
