#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

// Packet trace for a first run at a site: every packet in hex, appended to the file the
// environment variable NOTICES_ORA_TRACE names. Registered secrets (the password and the
// texts derived from it) are blanked before a packet is written.
class TnsTrace {
public:
    static constexpr const char* kEnvironmentVariable = "NOTICES_ORA_TRACE";

    // Opens the file named by the environment variable; off when it is unset or empty.
    void openFromEnvironment();
    void open(const QString& path);
    bool isOn() const { return file_.isOpen(); }
    void addSecret(const QByteArray& secret);
    void note(const QString& text);
    void packet(bool outgoing, const QByteArray& wholePacket);

private:
    QByteArray redacted(const QByteArray& bytes) const;
    QFile file_;
    std::vector<QByteArray> secrets_;
};
