#include "platform/webupdate/Signature.h"

MinisignPublicKey MinisignPublicKey::parse(const QString&) {
    throw SignatureError(QStringLiteral("public key reader not available yet"));
}

MinisignSecretKey MinisignSecretKey::load(const QString&, const QByteArray&) {
    throw SignatureError(QStringLiteral("secret key reader not available yet"));
}

QString verifyMinisign(const QByteArray&, const QByteArray&, const QList<MinisignPublicKey>&) {
    throw SignatureError(QStringLiteral("signature check not available yet"));
}

QByteArray signMinisign(const QByteArray&, const MinisignSecretKey&, const QString&,
                        const QString&) {
    throw SignatureError(QStringLiteral("signing not available yet"));
}

std::optional<qint64> trustedSequence(const QString&) {
    return std::nullopt;
}
