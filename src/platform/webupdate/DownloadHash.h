#pragma once

#include <QByteArray>
#include <QString>

// SHA-256 on OpenSSL's libcrypto: several times faster than Qt's portable code on CPUs with
// SHA instructions, which matters when every downloaded byte is hashed on the UI thread.
class DownloadHash {
public:
    DownloadHash();
    ~DownloadHash();
    DownloadHash(const DownloadHash&) = delete;
    DownloadHash& operator=(const DownloadHash&) = delete;

    void addData(const char* data, qint64 size);
    // The 32-byte digest; the object is spent afterwards.
    QByteArray result();

    // SHA-256 of a file's content; empty when it cannot be read.
    static QByteArray ofFile(const QString& path);

private:
    void* ctx_;
};
