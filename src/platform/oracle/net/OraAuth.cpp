/*
 * Implements both sides of a password logon exchange built on AES-CBC, PBKDF2-HMAC-SHA512, SHA-512
 * and SHA-1. On the client, oraAuthRespond turns the server's challenge into an encrypted client
 * key half, a combined key and an encrypted password. On the server, oraAuthMakeChallenge and
 * oraAuthServerCheck pass the password key and server half between them in OraAuthServerState. The
 * calls run in order: make challenge, respond, server check, make server response, then
 * oraAuthServerResponseValid. Those last two prove that both sides derived the same combined key,
 * and failures raise EOraError.
 */
#include "platform/oracle/net/OraAuth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCryptographicHash>
#include <cctype>

#include "platform/oracle/driver/OraError.h"

namespace {

// The AES block size, which is also the length of the random prefix put before each encrypted
// secret.
constexpr int kBlock = 16;
// Appended to the verifier salt before the 12c PBKDF2 run, both in passwordKeyFor and in
// ora12cVerifier.
const QByteArray kSpeedySuffix = QByteArrayLiteral("AUTH_PBKDF2_SPEEDY_KEY");
// The marker the server's response must hold right after its random first block.
const QByteArray kServerToClient = QByteArrayLiteral("SERVER_TO_CLIENT");

// The key size picks the AES variant. This file derives keys of 24 bytes (11g) or 32 bytes (12c);
// any size other than 16, 24 or 32 throws.
const EVP_CIPHER* cipherFor(const QByteArray& key) {
    switch (key.size()) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            throw EOraError(QStringLiteral("Logon failed: bad key length %1").arg(key.size()));
    }
}

// One CBC pass with OpenSSL's padding turned off. Input must be whole 16-byte blocks and comes out
// the same length, so callers pad and unpad it themselves.
QByteArray aesCbc(const QByteArray& key, const QByteArray& in, bool encrypt) {
    if (in.size() % kBlock != 0)
        throw EOraError(QStringLiteral("Logon failed: encrypted value is not whole blocks"));
    // The IV is all zero, so each leading ciphertext block depends only on the key and the
    // plaintext up to it. This lets callers cut padded output back to a prefix.
    const unsigned char iv[kBlock] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        throw EOraError(QStringLiteral("Logon failed: out of memory"));
    // Leaves room for one extra block from update and final; the buffer is later cut to the bytes
    // actually written.
    QByteArray out(in.size() + kBlock, '\0');
    int n1 = 0;
    int n2 = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, cipherFor(key), nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()), iv,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                         reinterpret_cast<const unsigned char*>(in.constData()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    // Freed before `ok` is tested, so a failed step does not keep the context.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw EOraError(QStringLiteral("Logon failed: cipher error"));
    out.resize(n1 + n2);
    return out;
}

QByteArray sha512(const QByteArray& a, const QByteArray& b) {
    QCryptographicHash h(QCryptographicHash::Sha512);
    h.addData(a);
    h.addData(b);
    return h.result();
}

// Checks every character and the even length before converting, so a malformed server field is
// reported by name rather than converted. Empty input passes and gives an empty array.
QByteArray fromHex(const QByteArray& hex, const char* what) {
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw EOraError(QStringLiteral("Logon failed: the server sent a malformed %1")
                                .arg(QLatin1String(what)));
    }
    if (hex.size() % 2 != 0)
        throw EOraError(QStringLiteral("Logon failed: the server sent a malformed %1")
                            .arg(QLatin1String(what)));
    return QByteArray::fromHex(hex);
}

bool is12c(int type) {
    return type == static_cast<int>(OraVerifierType::Oracle12c);
}

// Only the 11g1, 11g2 and 12c types pass. 10g gets its own message, and any other value is
// reported in hex.
void checkVerifierType(int type) {
    if (type == static_cast<int>(OraVerifierType::Oracle10g)) {
        throw EOraError(QStringLiteral(
            "Logon refused: this account has only an Oracle 10g password verifier, which this "
            "driver does not support. Ask the database administrator to set the password again "
            "so that the server keeps an 11g or 12c verifier."));
    }
    if (type != static_cast<int>(OraVerifierType::Oracle11g1) &&
        type != static_cast<int>(OraVerifierType::Oracle11g2) && !is12c(type)) {
        throw EOraError(
            QStringLiteral("Logon refused: unknown password verifier type 0x%1 from the server")
                .arg(type, 0, 16));
    }
}

// An iteration count the server sent, checked before any work is done with it.
int iterationsFrom(qint64 count, const char* key) {
    if (count <= 0)
        throw EOraError(
            QStringLiteral("Logon failed: the server sent no usable %1").arg(QLatin1String(key)));
    // The upper bound caps how much derivation work a server can demand.
    if (count > kOraMaxPbkdf2Iterations) {
        throw EOraError(
            QStringLiteral("Logon refused: the server asked for %1 rounds of password key "
                           "derivation (%2), more than the %3 this driver allows. A genuine "
                           "Oracle server asks for a few thousand; check that the Server "
                           "setting names the real database.")
                .arg(count)
                .arg(QLatin1String(key))
                .arg(kOraMaxPbkdf2Iterations));
    }
    return static_cast<int>(count);
}

// The key both halves of the session key travel under, and for 12c the PBKDF2 key the
// speedy key carries.
QByteArray passwordKeyFor(int type, const QByteArray& password, const QByteArray& salt,
                          qint64 vgenCount, QByteArray* speedyKey) {
    // For 12c, the 64-byte PBKDF2 output over the password and salt plus suffix is the speedy key.
    // The password key is the first 32 bytes of SHA-512(speedy key || salt), which is an AES-256
    // key.
    if (is12c(type)) {
        const QByteArray key =
            oraPbkdf2Sha512(password, salt + kSpeedySuffix,
                            iterationsFrom(vgenCount, "AUTH_PBKDF2_VGEN_COUNT"), 64);
        if (speedyKey)
            *speedyKey = key;
        return sha512(key, salt).left(32);
    }
    // Otherwise SHA-1 gives 20 bytes, and four zero bytes bring it to 24, an AES-192 key.
    return ora11gVerifier(password, salt) + QByteArray(4, '\0');
}

QByteArray comboKeyFor(const QByteArray& clientHalf, const QByteArray& serverHalf,
                       const QByteArray& cskSalt, qint64 sderCount, int keyLength) {
    // Example for 12c: 32 bytes from each half, 64 bytes in all, become 128 uppercase hex
    // characters. These serve as the PBKDF2 password, with keyLength bytes of output.
    const QByteArray mixed =
        (clientHalf.left(keyLength) + serverHalf.left(keyLength)).toHex().toUpper();
    return oraPbkdf2Sha512(mixed, cskSalt, iterationsFrom(sderCount, "AUTH_PBKDF2_SDER_COUNT"),
                           keyLength);
}

// The combined key matches the password key's cipher size: 32 bytes for AES-256, 24 bytes for
// AES-192.
int keyLengthFor(int type) {
    return is12c(type) ? 32 : 24;
}

// Removes the pad block oraAesCbcEncrypt adds; false when the padding does not check.
bool unpad(QByteArray& data) {
    if (data.isEmpty())
        return false;
    // The last byte gives the pad length: data ending 04 04 04 04 loses four bytes. A value of 0,
    // above 16 or above the data size fails the check.
    const int n = static_cast<unsigned char>(data.back());
    if (n < 1 || n > kBlock || n > data.size())
        return false;
    for (int i = data.size() - n; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != n)
            return false;
    }
    data.chop(n);
    return true;
}

// Wraps the supplied random source and rejects a result of the wrong length, so no key half or
// prefix comes out short.
QByteArray drawRandom(const OraRandom& random, int count) {
    QByteArray bytes = random(count);
    if (bytes.size() != count)
        throw EOraError(QStringLiteral("Logon failed: no random bytes"));
    return bytes;
}

}  // namespace

// Default source of random bytes; throws if RAND_bytes reports failure.
QByteArray oraRandomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw EOraError(QStringLiteral("Logon failed: no random bytes"));
    return bytes;
}

QByteArray oraPbkdf2Sha512(const QByteArray& password, const QByteArray& salt, int iterations,
                           int length) {
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha512(), length,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw EOraError(QStringLiteral("Logon failed: key derivation error"));
    return out;
}

QByteArray oraAesCbcEncrypt(const QByteArray& key, const QByteArray& plain, bool padded) {
    QByteArray in = plain;
    if (padded) {
        // Adds 1 to 16 bytes, each holding the pad count. An exact multiple gets a whole extra
        // block, so 32 bytes become 48.
        const int n = kBlock - static_cast<int>(in.size() % kBlock);
        in.append(n, static_cast<char>(n));
    }
    return aesCbc(key, in, true);
}

QByteArray oraAesCbcDecrypt(const QByteArray& key, const QByteArray& cipher) {
    return aesCbc(key, cipher, false);
}

QByteArray ora11gVerifier(const QByteArray& password, const QByteArray& salt) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(password);
    h.addData(salt);
    return h.result();
}

QByteArray ora12cVerifier(const QByteArray& password, const QByteArray& salt, int iterations) {
    return sha512(oraPbkdf2Sha512(password, salt + kSpeedySuffix, iterations, 64), salt);
}

// The client side: the challenge must pass every check before any key is derived.
OraAuthResponse oraAuthRespond(const OraAuthChallenge& challenge, const QByteArray& password,
                               const OraRandom& random) {
    checkVerifierType(challenge.verifierType);
    const QByteArray salt = fromHex(challenge.verifierDataHex, "AUTH_VFR_DATA");
    const QByteArray encodedServerHalf = fromHex(challenge.sessionKeyHex, "AUTH_SESSKEY");
    // The encoded server half must decode to exactly 32 bytes, two blocks, and the derivation salt
    // and count must be present.
    if (encodedServerHalf.size() != 32 || challenge.cskSaltHex.isEmpty() ||
        challenge.sderCount <= 0) {
        // 11.2 and older servers send a 48-byte key and no derivation salt.
        throw EOraError(QStringLiteral(
            "Logon refused: the server's logon exchange is from a release before Oracle 12.1, "
            "which this driver does not support"));
    }
    const QByteArray cskSalt = fromHex(challenge.cskSaltHex, "AUTH_PBKDF2_CSK_SALT");
    // Both counts are checked before the first derivation starts.
    iterationsFrom(challenge.sderCount, "AUTH_PBKDF2_SDER_COUNT");
    if (is12c(challenge.verifierType))
        iterationsFrom(challenge.vgenCount, "AUTH_PBKDF2_VGEN_COUNT");

    // Filled only on the 12c path of passwordKeyFor.
    QByteArray speedyKey;
    const QByteArray passwordKey =
        passwordKeyFor(challenge.verifierType, password, salt, challenge.vgenCount, &speedyKey);
    // Decrypting two blocks without unpadding yields the 32-byte server half.
    const QByteArray serverHalf = oraAesCbcDecrypt(passwordKey, encodedServerHalf);
    // The client half matches the server half's length, so comboKeyFor takes the same number of
    // bytes from each.
    const QByteArray clientHalf = drawRandom(random, serverHalf.size());
    const int keyLength = keyLengthFor(challenge.verifierType);

    OraAuthResponse response;
    // The pad block is cut off: the server expects exactly the half's length.
    response.sessionKeyHex =
        oraAesCbcEncrypt(passwordKey, clientHalf, true).left(clientHalf.size()).toHex().toUpper();
    // The server calls comboKeyFor with the same halves, salt and count, so a matching password
    // gives both sides the same key.
    response.comboKey =
        comboKeyFor(clientHalf, serverHalf, cskSalt, challenge.sderCount, keyLength);
    if (is12c(challenge.verifierType)) {
        // 16 random bytes plus the 64-byte speedy key make 80 bytes. Padding makes them 96, and
        // left(80) keeps 80 bytes, which is 160 hex characters.
        const QByteArray plain = drawRandom(random, kBlock) + speedyKey;
        response.speedyKeyHex =
            oraAesCbcEncrypt(response.comboKey, plain, true).left(80).toHex().toUpper();
    }
    // The padding is kept and a random block goes before the password, because oraAuthServerCheck
    // unpads and then drops that first block.
    response.passwordHex =
        oraAesCbcEncrypt(response.comboKey, drawRandom(random, kBlock) + password, true)
            .toHex()
            .toUpper();
    return response;
}

// Any malformed hex, partial block or cipher error yields false instead of an exception.
bool oraAuthServerResponseValid(const QByteArray& comboKey, const QByteArray& serverResponseHex) {
    try {
        const QByteArray plain =
            oraAesCbcDecrypt(comboKey, fromHex(serverResponseHex, "AUTH_SVR_RESPONSE"));
        // Bytes from offset 16 must spell the marker. The random first block and any bytes after
        // the marker are not checked.
        return plain.mid(kBlock, kServerToClient.size()) == kServerToClient;
    } catch (const EOraError&) {
        return false;
    }
}

// The server side: `state` must be kept for the oraAuthServerCheck that follows.
OraAuthChallenge oraAuthMakeChallenge(OraVerifierType type, const QByteArray& password,
                                      OraAuthServerState& state, const OraRandom& random) {
    OraAuthChallenge challenge;
    challenge.verifierType = static_cast<int>(type);
    checkVerifierType(challenge.verifierType);
    // The salt is 16 bytes for 12c and 10 otherwise; the derivation salt is 32 bytes.
    const QByteArray salt = drawRandom(random, is12c(challenge.verifierType) ? 16 : 10);
    challenge.verifierDataHex = salt.toHex().toUpper();
    challenge.cskSaltHex = drawRandom(random, 32).toHex().toUpper();
    // Only the 12c key uses vgenCount; the 11g path ignores it.
    challenge.vgenCount = is12c(challenge.verifierType) ? 4096 : 0;
    challenge.sderCount = 3;
    state.passwordKey =
        passwordKeyFor(challenge.verifierType, password, salt, challenge.vgenCount, nullptr);
    state.serverHalf = drawRandom(random, 32);
    // Encrypting 32 bytes without padding gives 32 bytes, the size oraAuthRespond requires.
    challenge.sessionKeyHex =
        oraAesCbcEncrypt(state.passwordKey, state.serverHalf, false).toHex().toUpper();
    return challenge;
}

// `comboKey` and `password` are written as the check proceeds, so they may hold values even when
// false is returned.
bool oraAuthServerCheck(const OraAuthChallenge& challenge, const OraAuthServerState& state,
                        const QByteArray& clientSessionKeyHex, const QByteArray& passwordHex,
                        QByteArray& password, QByteArray& comboKey) {
    try {
        // The client sent its encrypted half cut to two blocks, so it decrypts without unpadding.
        const QByteArray clientHalf =
            oraAesCbcDecrypt(state.passwordKey, fromHex(clientSessionKeyHex, "AUTH_SESSKEY"));
        comboKey = comboKeyFor(clientHalf, state.serverHalf,
                               fromHex(challenge.cskSaltHex, "AUTH_PBKDF2_CSK_SALT"),
                               challenge.sderCount, keyLengthFor(challenge.verifierType));
        QByteArray plain = oraAesCbcDecrypt(comboKey, fromHex(passwordHex, "AUTH_PASSWORD"));
        // After unpadding, at least the 16-byte random prefix must remain.
        if (!unpad(plain) || plain.size() < kBlock)
            return false;
        password = plain.mid(kBlock);
        // The recovered text must be the account's password, not garbage that padded well.
        const QByteArray salt = fromHex(challenge.verifierDataHex, "AUTH_VFR_DATA");
        // Recomputes the password key from the recovered text and compares it with the one stored
        // in the challenge state.
        return passwordKeyFor(challenge.verifierType, password, salt, challenge.vgenCount,
                              nullptr) == state.passwordKey;
    } catch (const EOraError&) {
        return false;
    }
}

// Counterpart of oraAuthServerResponseValid: a random block, then the marker, padded and encrypted
// under the combined key.
QByteArray oraAuthMakeServerResponse(const QByteArray& comboKey, const OraRandom& random) {
    return oraAesCbcEncrypt(comboKey, drawRandom(random, kBlock) + kServerToClient, true)
        .toHex()
        .toUpper();
}
