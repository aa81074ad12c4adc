/*
 * Computes SHA-256 through an OpenSSL digest context owned by each object: created and set to
 * SHA-256 in the constructor, fed by addData, finished once by result and freed in the destructor.
 * ofFile streams a file through a local instance.
 */
#include "platform/webupdate/DownloadHash.h"

#include <openssl/evp.h>

#include <QFile>

DownloadHash::DownloadHash() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

DownloadHash::~DownloadHash() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void DownloadHash::addData(const char* data, qint64 size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size_t(size));
}

QByteArray DownloadHash::result() {
    // The buffer is sized for any OpenSSL digest, then cut to the length reported, 32 for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_),
                       reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.resize(length);
    return digest;
}

QByteArray DownloadHash::ofFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    DownloadHash hash;
    QByteArray buffer(1 << 16, '\0');
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        // A read error returns empty rather than a digest of part of the file; an empty file still
        // gets the digest of no data.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(buffer.constData(), n);
    }
    return hash.result();
}
