// Any bytes as a signature file (and as a public key text): refused with SignatureError,
// never accepted, since no input can hold a valid signature under the fixed key.
#include <sodium.h>

#include <cstdlib>

#include "platform/webupdate/Signature.h"

namespace {
MinisignPublicKey fixedKey() {
    unsigned char seed[crypto_sign_SEEDBYTES] = {1, 2, 3};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (sodium_init() < 0 || crypto_sign_seed_keypair(pk, sk, seed) != 0) {
        abort();
    }
    // Key id bytes that a fuzzer can find in the seed corpus.
    return {QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
            QByteArray(reinterpret_cast<const char*>(pk), sizeof pk)};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MinisignPublicKey key = fixedKey();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        verifyMinisign(QByteArray("message"), input, {key});
        abort();  // a forged signature was accepted
    } catch (const SignatureError&) {
    }
    try {
        MinisignPublicKey::parse(QString::fromUtf8(input));
    } catch (const SignatureError&) {
    }
    (void)trustedSequence(QString::fromUtf8(input));
    (void)trustedFileName(QString::fromUtf8(input));
    return 0;
}
