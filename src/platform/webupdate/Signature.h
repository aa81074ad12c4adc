#pragma once

// Detached signatures in minisign's format, prehashed variant ("ED"): Ed25519 over the
// BLAKE2b-512 hash of the message, plus a global signature over the signature and the
// trusted comment. Files made here verify with `minisign -V`, and the other way round.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "platform/core/Exception.h"

class SignatureError : public Exception {
public:
    using Exception::Exception;
};

struct MinisignPublicKey {
    QByteArray keyId;  // 8 bytes
    QByteArray key;    // 32 bytes
    // Accepts the base64 key line or a whole minisign .pub file's text. Throws SignatureError.
    static MinisignPublicKey parse(const QString& text);
};

struct MinisignSecretKey {
    QByteArray keyId, secretKey;  // 8, 64 bytes
    // minisign's secret key file (encrypted with a password or unencrypted from `minisign -G -W`).
    static MinisignSecretKey load(const QString& path, const QByteArray& password = {});
};

// Checks a minisign signature file (Ed25519 over the BLAKE2b-512 prehash, algorithm "ED")
// against each of `keys`, and its global signature over signature + trusted comment.
// Returns the trusted comment. Throws SignatureError.
QString verifyMinisign(const QByteArray& message, const QByteArray& signatureFile,
                       const QList<MinisignPublicKey>& keys);
QByteArray signMinisign(const QByteArray& message, const MinisignSecretKey& key,
                        const QString& trustedComment, const QString& untrustedComment);
// The trusted comment written by the publisher: "timestamp:<unix> file:<name> sequence:<n>".
std::optional<qint64> trustedSequence(const QString& trustedComment);
// The control file's name the signature was made for (its "file:" field); nothing when the
// field is missing or given twice.
std::optional<QString> trustedFileName(const QString& trustedComment);
