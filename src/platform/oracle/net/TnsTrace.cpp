/*
 * Writes a connection trace to a file opened for appending, with read and write permission for its
 * owner only. Notes and packets each get a local timestamp with milliseconds. Packets also get a
 * direction arrow, a type name and a hex dump. Every text passes through redacted() first, which
 * masks each registered secret and its hex forms. Nothing is written until open() or
 * openFromEnvironment() succeeds, and a file that fails to open just leaves the trace off.
 */
#include "platform/oracle/net/TnsTrace.h"

#include <QDateTime>

#include "platform/oracle/net/TnsPacket.h"

void TnsTrace::openFromEnvironment() {
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    if (!path.isEmpty())
        open(path);
}

void TnsTrace::open(const QString& path) {
    if (file_.isOpen())
        file_.close();
    file_.setFileName(path);
    // A trace that cannot be written must not stop the connection.
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append))
        file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TnsTrace::addSecret(const QByteArray& secret) {
    // An empty secret must be skipped: indexOf would find it at every position, and the search in
    // redacted() would never advance.
    if (secret.isEmpty())
        return;
    secrets_.push_back(secret);
    // The same text may travel as hex, in either case.
    secrets_.push_back(secret.toHex());
    secrets_.push_back(secret.toHex().toUpper());
}

QByteArray TnsTrace::redacted(const QByteArray& bytes) const {
    QByteArray out = bytes;
    for (const QByteArray& s : secrets_) {
        // Each match is overwritten with asterisks of the same length, so later offsets stay
        // valid, and the search resumes after the masked run. For example, secret "ab" in "xabab"
        // becomes "x****". Secrets apply in the order they were added.
        for (qsizetype at = out.indexOf(s); at >= 0; at = out.indexOf(s, at + s.size()))
            out.replace(at, s.size(), QByteArray(s.size(), '*'));
    }
    return out;
}

void TnsTrace::note(const QString& text) {
    if (!isOn())
        return;
    file_.write(QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + " -- " +
                redacted(text.toUtf8()) + "\n");
    file_.flush();
}

void TnsTrace::packet(bool outgoing, const QByteArray& wholePacket) {
    // The type name is read from byte 4 of the unmasked packet, so masking cannot change it.
    // Packets shorter than a header are not traced.
    if (!isOn() || wholePacket.size() < tns::kHeaderSize)
        return;
    const QByteArray bytes = redacted(wholePacket);
    QByteArray text = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    text += outgoing ? " >> " : " << ";
    text += tnsPacketTypeName(static_cast<std::uint8_t>(wholePacket[4]));
    text += " " + QByteArray::number(bytes.size()) + " bytes\n";
    // Each row starts with its offset as four hex digits (row 32 prints "0020") and has an extra
    // space after the eighth byte. A short last row is padded with three spaces per missing byte,
    // so the character column still lines up.
    for (int row = 0; row < bytes.size(); row += 16) {
        const QByteArray chunk = bytes.mid(row, 16);
        text += QByteArray::number(row, 16).rightJustified(4, '0') + "  ";
        QByteArray ascii;
        for (int i = 0; i < 16; ++i) {
            if (i < chunk.size()) {
                const auto c = static_cast<unsigned char>(chunk[i]);
                text += QByteArray::number(c, 16).rightJustified(2, '0') + ' ';
                ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
            } else {
                text += "   ";
            }
            if (i == 7)
                text += ' ';
        }
        text += " |" + ascii + "|\n";
    }
    file_.write(text);
    file_.flush();
}
