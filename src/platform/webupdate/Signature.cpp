/*
 * Reads minisign public and secret keys, checks and makes detached signatures of the prehashed
 * kind, and reads fields from a trusted comment. A signature file is handled as four lines from
 * splitLines: the untrusted comment, the base64 of algorithm, key id and signature, the trusted
 * comment, and the base64 of the global signature. Every failure goes through fail as a
 * SignatureError, so a caller gets either a result or an exception with a reason. verifyMinisign
 * returns the trusted comment only after both signatures pass, and trustedSequence and
 * trustedFileName parse such a comment.
 */
#include "platform/webupdate/Signature.h"

#include <sodium.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "platform/core/SysUtils.h"
#include "platform/webupdate/ControlFile.h"

namespace {

const QByteArray kUntrusted = "untrusted comment: ";
const QByteArray kTrusted = "trusted comment: ";
const QByteArray kAlgEd = "Ed";       // key files, and the legacy unhashed signature
const QByteArray kAlgPrehash = "ED";  // signature over the BLAKE2b-512 of the message
const QByteArray kKdfScrypt = "Sc";
const QByteArray kKdfNone("\0\0", 2);
const QByteArray kChecksumAlg = "B2";
constexpr int kKeyIdBytes = 8;
// Decoded secret key file layout: algorithm (2), KDF (2), checksum algorithm (2), salt (32), ops
// limit (8), memory limit (8), then key id, secret key and checksum; load reads these at offsets
// 6, 38, 46 and 54, for 158 bytes in all.
constexpr int kSecretKeyFileBytes = 2 + 2 + 2 + 32 + 8 + 8 + kKeyIdBytes + 64 + 32;
// A key file asking for more than this is refused rather than tying up the machine.
constexpr quint64 kMaxScryptMemory = 2ULL << 30;

[[noreturn]] void fail(const QString& what) {
    throw SignatureError(what);
}

void ensureSodium() {
    if (sodium_init() < 0) {
        fail(QStringLiteral("the cryptography library could not start"));
    }
}

// Surrounding whitespace is trimmed, any bad base64 character aborts the decoding, and a result of
// the wrong length is refused just like bad text.
QByteArray decodeBase64(const QByteArray& text, qsizetype expected, const QString& what) {
    auto result =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != expected) {
        fail(QStringLiteral("%1 is not valid").arg(what));
    }
    return result.decoded;
}

// Accepts LF and CRLF endings. Only trailing empty lines are dropped, so a file that ends in a
// newline still has its four lines, while an empty line in the middle changes the count and the
// format check fails.
QList<QByteArray> splitLines(const QByteArray& data) {
    QList<QByteArray> lines = data.split('\n');
    for (QByteArray& l : lines) {
        if (l.endsWith('\r')) {
            l.chop(1);
        }
    }
    while (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Unkeyed BLAKE2b with the largest libsodium output, 64 bytes: the prehash that the "ED" algorithm
// signs.
QByteArray blake2b512(const QByteArray& message) {
    QByteArray hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), size_t(hash.size()),
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       quint64(message.size()), nullptr, 0);
    return hash;
}

bool verifyDetached(const QByteArray& sig, const QByteArray& message, const QByteArray& key) {
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(sig.constData()),
               reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()),
               reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

QByteArray signDetached(const QByteArray& message, const QByteArray& secretKey) {
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         quint64(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return sig;
}

// Little-endian: the loop starts at byte 7, so bytes 01 00 00 00 00 00 00 00 give 1.
quint64 readLe64(const char* p) {
    quint64 v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | quint8(p[i]);
    }
    return v;
}

// Tabs are fine: minisign's own trusted comments separate their fields with them. (In
// UTF-8 every byte below 0x80 is that character, so the decoded text has the same ones.)
bool hasControlChar(const QByteArray& text) {
    return SysUtils::hasControlChars(QString::fromUtf8(text), SysUtils::ControlChars::AsciiButTab);
}

}  // namespace

MinisignPublicKey MinisignPublicKey::parse(const QString& text) {
    // Trimming first means a .pub file's final newline adds no line, so it gives two lines and a
    // bare key gives one.
    const QList<QByteArray> lines = splitLines(text.toUtf8().trimmed());
    QByteArray keyLine;
    if (lines.size() == 1) {
        keyLine = lines[0];
    } else if (lines.size() == 2 && lines[0].startsWith(kUntrusted)) {
        keyLine = lines[1];
    } else {
        fail(QStringLiteral("not a minisign public key"));
    }
    // 2 algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key: 42 decoded bytes.
    const QByteArray raw = decodeBase64(keyLine, 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES,
                                        QStringLiteral("the public key"));
    if (raw.left(2) != kAlgEd) {
        fail(QStringLiteral("the public key is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    key.keyId = raw.mid(2, kKeyIdBytes);
    key.key = raw.mid(2 + kKeyIdBytes);
    return key;
}

MinisignSecretKey MinisignSecretKey::load(const QString& path, const QByteArray& password) {
    ensureSodium();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read the secret key file %1").arg(path));
    }
    // Only the first 4096 bytes are read; the key file must then have exactly the comment line and
    // the key line.
    const QList<QByteArray> lines = splitLines(file.read(4096));
    if (lines.size() != 2 || !lines[0].startsWith(kUntrusted)) {
        fail(QStringLiteral("%1 is not a minisign secret key file").arg(path));
    }
    QByteArray raw = decodeBase64(lines[1], kSecretKeyFileBytes, QStringLiteral("the secret key"));
    // The KDF field sits at bytes 2 and 3, between the algorithm and the checksum algorithm.
    const QByteArray kdf = raw.mid(2, 2);
    if (raw.left(2) != kAlgEd || raw.mid(4, 2) != kChecksumAlg) {
        fail(QStringLiteral("unsupported secret key algorithm"));
    }
    const char* salt = raw.constData() + 6;
    const quint64 opsLimit = readLe64(raw.constData() + 38);
    const quint64 memLimit = readLe64(raw.constData() + 46);
    constexpr int kSecretOffset = 54;
    const int secretLength = kKeyIdBytes + 64 + 32;
    // scrypt turns the password and salt into a 104-byte keystream (key id 8, secret 64, checksum
    // 32), using the ops and memory limits stored in the file.
    if (kdf == kKdfScrypt) {
        if (password.isEmpty()) {
            fail(QStringLiteral("the secret key is encrypted and no password was given"));
        }
        if (memLimit > kMaxScryptMemory) {
            fail(QStringLiteral("the secret key asks for too much memory to decrypt"));
        }
        QByteArray stream(secretLength, '\0');
        if (crypto_pwhash_scryptsalsa208sha256(
                reinterpret_cast<unsigned char*>(stream.data()), quint64(stream.size()),
                password.constData(), quint64(password.size()),
                reinterpret_cast<const unsigned char*>(salt), opsLimit, size_t(memLimit)) != 0) {
            fail(QStringLiteral("the secret key could not be decrypted (out of memory?)"));
        }
        // XOR decrypts in place. A wrong password still yields bytes, and the checksum test below
        // catches them.
        for (int i = 0; i < secretLength; ++i) {
            raw[kSecretOffset + i] = char(raw[kSecretOffset + i] ^ stream[i]);
        }
        sodium_memzero(stream.data(), size_t(stream.size()));
    } else if (kdf != kKdfNone) {
        fail(QStringLiteral("unsupported secret key encryption"));
    }
    MinisignSecretKey key;
    key.keyId = raw.mid(kSecretOffset, kKeyIdBytes);
    key.secretKey = raw.mid(kSecretOffset + kKeyIdBytes, 64);
    const QByteArray checksum = raw.mid(kSecretOffset + kKeyIdBytes + 64, 32);
    QByteArray expected(32, '\0');
    // The checksum is a 32-byte BLAKE2b over the algorithm, key id and secret key, computed the
    // same way for encrypted and plain keys.
    const QByteArray checked = kAlgEd + key.keyId + key.secretKey;
    crypto_generichash(reinterpret_cast<unsigned char*>(expected.data()), 32,
                       reinterpret_cast<const unsigned char*>(checked.constData()),
                       quint64(checked.size()), nullptr, 0);
    // raw still holds the decrypted secret, so it is wiped once key id, secret and checksum have
    // been copied out.
    sodium_memzero(raw.data(), size_t(raw.size()));
    // minisign leaves the checksum zero in keys it writes without a password.
    const bool unchecked = kdf == kKdfNone && checksum == QByteArray(32, '\0');
    // sodium_memcmp compares in constant time.
    if (!unchecked && sodium_memcmp(expected.constData(), checksum.constData(), 32) != 0) {
        sodium_memzero(key.secretKey.data(), size_t(key.secretKey.size()));
        fail(kdf == kKdfScrypt ? QStringLiteral("wrong password for the secret key")
                               : QStringLiteral("the secret key is damaged"));
    }
    // The secret key holds its public half; a key that disagrees with itself is damaged.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // The first 32 bytes of the stored secret serve as the seed. The key pair rebuilt from it must
    // equal all 64 stored bytes.
    crypto_sign_seed_keypair(pk, sk,
                             reinterpret_cast<const unsigned char*>(key.secretKey.constData()));
    const bool consistent = sodium_memcmp(sk, key.secretKey.constData(), sizeof sk) == 0;
    sodium_memzero(sk, sizeof sk);
    if (!consistent) {
        sodium_memzero(key.secretKey.data(), size_t(key.secretKey.size()));
        fail(QStringLiteral("the secret key is damaged"));
    }
    return key;
}

QString verifyMinisign(const QByteArray& message, const QByteArray& signatureFile,
                       const QList<MinisignPublicKey>& keys) {
    ensureSodium();
    // An empty key list is an error, never a pass.
    if (keys.isEmpty()) {
        fail(QStringLiteral("no public key is configured: nothing unsigned is accepted"));
    }
    if (signatureFile.size() > kMaxSignatureBytes) {
        fail(QStringLiteral("the signature file is too large"));
    }
    const QList<QByteArray> lines = splitLines(signatureFile);
    // Exactly four lines, with the two comment prefixes in lines one and three.
    if (lines.size() != 4 || !lines[0].startsWith(kUntrusted) || !lines[2].startsWith(kTrusted)) {
        fail(QStringLiteral("not a minisign signature file"));
    }
    const QByteArray sigBlob = decodeBase64(lines[1], 2 + kKeyIdBytes + crypto_sign_BYTES,
                                            QStringLiteral("the signature"));
    // The trusted comment stays as raw bytes after its prefix, because the global signature covers
    // these exact bytes.
    const QByteArray trusted = lines[2].mid(kTrusted.size());
    if (hasControlChar(trusted)) {
        fail(QStringLiteral("control character in the trusted comment"));
    }
    const QByteArray globalSig =
        decodeBase64(lines[3], crypto_sign_BYTES, QStringLiteral("the global signature"));
    // Only the prehashed algorithm is accepted; a legacy "Ed" signature is refused here.
    if (sigBlob.left(2) != kAlgPrehash) {
        fail(QStringLiteral("the signature is not of the prehashed kind"));
    }
    const QByteArray keyId = sigBlob.mid(2, kKeyIdBytes);
    const QByteArray sig = sigBlob.mid(2 + kKeyIdBytes);
    const QByteArray hash = blake2b512(message);
    bool knownKey = false;
    // Several keys may share an id, so a failed check moves on to the next key. knownKey separates
    // "no key with this id" from "id known but no match".
    for (const MinisignPublicKey& key : keys) {
        if (key.keyId != keyId || key.key.size() != crypto_sign_PUBLICKEYBYTES) {
            continue;
        }
        knownKey = true;
        if (!verifyDetached(sig, hash, key.key)) {
            continue;
        }
        // When the file signature matches but the global one does not, the check fails at once
        // without trying other keys.
        if (!verifyDetached(globalSig, sig + trusted, key.key)) {
            fail(QStringLiteral("the trusted comment has been altered"));
        }
        return QString::fromUtf8(trusted);
    }
    if (!knownKey) {
        fail(QStringLiteral("signed with a key that is not trusted"));
    }
    // Reached only when at least one key had the signature's id and none of them verified the
    // message.
    fail(QStringLiteral("the signature does not match the file"));
}

QByteArray signMinisign(const QByteArray& message, const MinisignSecretKey& key,
                        const QString& trustedComment, const QString& untrustedComment) {
    ensureSodium();
    // A default-constructed key has empty fields and is refused here, before any signing.
    if (key.keyId.size() != kKeyIdBytes || key.secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        fail(QStringLiteral("the secret key is not loaded"));
    }
    const QByteArray trusted = trustedComment.toUtf8();
    const QByteArray untrusted = untrustedComment.toUtf8();
    // Control characters except tab are refused, so a newline cannot split a comment line and
    // shift the four-line layout.
    if (hasControlChar(trusted) || hasControlChar(untrusted)) {
        fail(QStringLiteral("a comment must be one line"));
    }
    // The global signature is made over the same sig + trusted bytes that verifyMinisign checks.
    const QByteArray sig = signDetached(blake2b512(message), key.secretKey);
    const QByteArray globalSig = signDetached(sig + trusted, key.secretKey);
    QByteArray out;
    out += kUntrusted + untrusted + '\n';
    out += (kAlgPrehash + key.keyId + sig).toBase64() + '\n';
    out += kTrusted + trusted + '\n';
    out += globalSig.toBase64() + '\n';
    return out;
}

namespace {

// The value of "key:" among the comment's blank-separated fields; nothing when it is missing
// or given twice (trust neither).
std::optional<QString> trustedField(const QString& trustedComment, QLatin1String key) {
    // Fields are split on spaces and tabs. A token counts only when it starts with the key, so
    // "file:a file:b" gives nothing, and "file:" alone gives an empty value.
    static const QRegularExpression separators(QStringLiteral("[ \\t]+"));
    std::optional<QString> found;
    for (const QString& token : trustedComment.split(separators, Qt::SkipEmptyParts)) {
        if (!token.startsWith(key))
            continue;
        if (found)
            return std::nullopt;
        found = token.mid(key.size());
    }
    return found;
}

}  // namespace

std::optional<qint64> trustedSequence(const QString& trustedComment) {
    const std::optional<QString> digits = trustedField(trustedComment, QLatin1String("sequence:"));
    // At most 18 digits, so the number always fits a qint64. "sequence:007" gives 7, while
    // "sequence:-1" and a 19-digit value give nothing.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,18}$"));
    if (!digits || !number.match(*digits).hasMatch())
        return std::nullopt;
    return digits->toLongLong();
}

std::optional<QString> trustedFileName(const QString& trustedComment) {
    return trustedField(trustedComment, QLatin1String("file:"));
}
