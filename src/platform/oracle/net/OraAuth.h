#pragma once

#include <QByteArray>
#include <functional>

// Password login cryptography of the Oracle logon exchange.
//
// The server's first reply carries its half of a session key encrypted under a key derived
// from the account's password verifier. The client decrypts it, adds its own half, derives
// a combined key from both and sends its half and the password encrypted under that key.
// The password itself never crosses the wire.

// Kinds of password verifier the server names in AUTH_VFR_DATA's flags.
enum class OraVerifierType : int {
    Oracle10g = 0x0939,  // DES based; never supported
    Oracle11g1 = 0xB152,
    Oracle11g2 = 0x1B25,
    Oracle12c = 0x4815,
};

// Iteration counts of the password key derivation a server may ask for. A genuine server
// asks for 4096 (AUTH_PBKDF2_VGEN_COUNT) and 3 (AUTH_PBKDF2_SDER_COUNT), and proves it knows
// the password only after the client has done the work, so a larger count is refused before
// any of it. npm oracledb draws the same line.
constexpr qint64 kOraMaxPbkdf2Iterations = 100000;

// The server's challenge, as the key/value pairs of its first logon reply carry it.
struct OraAuthChallenge {
    int verifierType = 0;
    QByteArray sessionKeyHex;    // AUTH_SESSKEY
    QByteArray verifierDataHex;  // AUTH_VFR_DATA: the verifier's salt
    QByteArray cskSaltHex;       // AUTH_PBKDF2_CSK_SALT
    qint64 vgenCount = 0;        // AUTH_PBKDF2_VGEN_COUNT (12c verifier); -1 unreadable
    qint64 sderCount = 0;        // AUTH_PBKDF2_SDER_COUNT; -1 unreadable
};

// What the client sends back. All hex texts are upper case.
struct OraAuthResponse {
    QByteArray sessionKeyHex;  // AUTH_SESSKEY: the client's half, encrypted
    QByteArray passwordHex;    // AUTH_PASSWORD
    QByteArray speedyKeyHex;   // AUTH_PBKDF2_SPEEDY_KEY; empty for 11g verifiers
    QByteArray comboKey;       // the combined key, to check the server's AUTH_SVR_RESPONSE
};

// Source of random bytes; tests pass a fixed one. The default draws from OpenSSL.
using OraRandom = std::function<QByteArray(int count)>;
QByteArray oraRandomBytes(int count);

// Builds the response for a password (UTF-8 bytes). Raises EOraError with a clear text for
// a 10g-only account, an unknown verifier kind, a session key of an unsupported server or
// an iteration count past kOraMaxPbkdf2Iterations (checked before any key is derived).
OraAuthResponse oraAuthRespond(const OraAuthChallenge& challenge, const QByteArray& password,
                               const OraRandom& random = oraRandomBytes);

// True when AUTH_SVR_RESPONSE proves the server knew the same combined key.
bool oraAuthServerResponseValid(const QByteArray& comboKey, const QByteArray& serverResponseHex);

// Stored verifiers, as the server keeps them ("S:" and "T:" values without salt).
QByteArray ora11gVerifier(const QByteArray& password, const QByteArray& salt);  // 20 bytes
QByteArray ora12cVerifier(const QByteArray& password, const QByteArray& salt,
                          int iterations);  // 64 bytes

// The server's side of the exchange, for test servers that play a listener.
struct OraAuthServerState {
    QByteArray passwordKey;  // the key both halves are encrypted under
    QByteArray serverHalf;   // the server's plain half of the session key
};
// Makes a challenge for an account whose stored password is known to the test server.
OraAuthChallenge oraAuthMakeChallenge(OraVerifierType type, const QByteArray& password,
                                      OraAuthServerState& state,
                                      const OraRandom& random = oraRandomBytes);
// Recovers the password a client sent; returns false when the client used another password
// (its encryption does not decrypt under the combined key).
bool oraAuthServerCheck(const OraAuthChallenge& challenge, const OraAuthServerState& state,
                        const QByteArray& clientSessionKeyHex, const QByteArray& passwordHex,
                        QByteArray& password, QByteArray& comboKey);
// AUTH_SVR_RESPONSE for a combined key.
QByteArray oraAuthMakeServerResponse(const QByteArray& comboKey,
                                     const OraRandom& random = oraRandomBytes);

// Building blocks, public for the known-answer tests.
QByteArray oraPbkdf2Sha512(const QByteArray& password, const QByteArray& salt, int iterations,
                           int length);
// AES-CBC with a zero IV, key size from the key (16, 24 or 32 bytes). padded: a pad block
// of n bytes of value n is always added; otherwise the input must be whole blocks.
QByteArray oraAesCbcEncrypt(const QByteArray& key, const QByteArray& plain, bool padded);
QByteArray oraAesCbcDecrypt(const QByteArray& key, const QByteArray& cipher);
