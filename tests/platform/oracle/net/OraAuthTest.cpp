/*
 * Tests the client side of Oracle password logon with no network. It covers the stored 11g and 12c
 * verifiers, PBKDF2 with HMAC-SHA512, the full client response with its random draws fixed, a
 * round trip through the server-side helpers, and challenges the client must refuse. Fixed byte
 * strings feed the random source, so each response can be compared byte for byte with vectors
 * computed elsewhere.
 */
#include <gtest/gtest.h>

#include <deque>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraAuth.h"
#include "support/TestApp.h"

namespace {

// Turns hex text, upper or lower case, into raw bytes, so vectors can be written as they are
// published.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Hands out fixed byte strings in order, as the exchange draws them.
OraRandom scriptedRandom(std::deque<QByteArray> draws) {
    // The queue sits behind a shared pointer, so every copy of the returned callable takes from
    // one queue and each draw is used once.
    auto queue = std::make_shared<std::deque<QByteArray>>(std::move(draws));
    return [queue](int count) {
        // When the script runs out, it returns a filler of the requested size instead of failing,
        // so any unscripted draws are still deterministic.
        if (queue->empty())
            return QByteArray(count, '\x5A');
        QByteArray next = queue->front();
        queue->pop_front();
        // A draw of the wrong size shows that the exchange changed how it draws, but the scripted
        // bytes are still returned.
        EXPECT_EQ(next.size(), count);
        return next;
    };
}

// Half-open range: range(1, 33) gives 32 bytes, 0x01 through 0x20, and range(0xA0, 0xB0) gives 16.
QByteArray range(int from, int to) {
    QByteArray bytes;
    for (int b = from; b < to; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

// Published example hashes: hashcat's example_hashes page (modes 112 and 12300, password
// "hashcat") and the passlib oracle11 documentation (password "password"). Each is the
// verifier followed by its salt.
TEST(OraAuthTest, StoredVerifiersMatchPublishedHashes) {
    const struct {
        const char* password;
        const char* verifier;
        const char* salt;
    } cases11g[] = {
        {"hashcat", "ac5f1e62d21fd0529428b84d42e8955b04966703", "38445748184477378130"},
        {"password", "4179D9F52A096F338CE699D8A31269ECCB88D495", "C89B3183C35E460DA9B2"},
    };
    for (const auto& c : cases11g)
        EXPECT_EQ(ora11gVerifier(c.password, hex(c.salt)), hex(c.verifier)) << c.password;

    // Holds the verifier followed by its salt. The first 64 bytes are the verifier and everything
    // after them is the salt.
    const QByteArray t = hex(
        "78281A9C0CF626BD05EFC4F41B515B61D6C4D95A250CD4A605CA0EF97168D670EBCB5673B6F5A2FB9CC4E0C0"
        "101E659C0C4E3B9B3BEDA846CD15508E88685A2334141655046766111066420254008225");
    // 4096 is the number of PBKDF2 rounds used to build the verifier.
    EXPECT_EQ(ora12cVerifier("hashcat", t.mid(64), 4096), t.left(64));
}

// RFC 6070-style PBKDF2 with HMAC-SHA512, vector widely published (e.g. the Go and
// Python test suites): P="password", S="salt", c=1, 64 bytes.
TEST(OraAuthTest, Pbkdf2Sha512KnownAnswer) {
    EXPECT_EQ(oraPbkdf2Sha512("password", "salt", 1, 64),
              hex("867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a"
                  "0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"));
}

// Vectors from make_auth_vectors.py: the same exchange computed with python3-oracledb's
// own AES and PBKDF2 functions, with the client's random draws fixed.
TEST(OraAuthTest, ResponseMatchesIndependentClientPrimitives) {
    // Stays as hex text, because the challenge carries its fields in hex form, as the other
    // strings here do.
    const QByteArray csk = "4B8E2D6A0F1C3E5A7B9D0E2F4A6C8E0A1B3D5F7092B4D6F8A0C2E4061829AB3C";
    const struct {
        OraVerifierType type;
        QByteArray password;
        QByteArray salt;
        QByteArray sessionKey;
        QByteArray clientKey;
        QByteArray speedy;
        QByteArray encrypted;
        QByteArray combo;
    } cases[] = {
        {OraVerifierType::Oracle12c, "tiger", "2A6F1E8D3C5B7A9E0D1C2B3A49586776",
         "7D2C4E6A8B0F1D3E5A7C9E0B2D4F6A8C1E3B5D7F9A0C2E4B6D8F0A1C3E5B7D9F",
         "F1FD59003EAAC68E26782E1A485AE951E53E74B2E09267F6C73CE5C48CF33D48",
         "C5925E2D256EB46A02C8B4FCF2A3EFBAF2C6671138D98606F84B18EF36E7D12FE4E9BE8EC9A38C5DE47CF9"
         "A7BB273D2B211C28D707364212AF81B13588C472A944731A441C8CFB6ECE94D3FCA8BCAD8B",
         "EDA035E41907B8DEAEBC7D8D3E3B14F0147264364A7CB4CF6EA2D147E95ED32E",
         "BF8E3BA364B2960B3F7B1E7E9E4ED75ADBB1E6D5AA29D261CB257CF3912E23E4"},
        {OraVerifierType::Oracle11g2, QStringLiteral("비밀번호1").toUtf8(), "0A1B2C3D4E5F60718293",
         "3E5C7A9B1D0F2E4C6A8B0D1F3E5C7A9B2D4F6E8A0C1B3D5F7E9A2C4B6D8F0E1A",
         "8A87CA7361F2E89C5159F849FD8D7E78F2063C585040F8E38B470BC81C6E71D9", "",
         "85393BADB3BFEBE54F55C6327046B6B93F9FA8F5168BEB32F8039EA619916947",
         "30358E046F0C13F96B1459C41C5451FB276DE1D15EEDF3CB"},
    };
    for (const auto& c : cases) {
        OraAuthChallenge challenge;
        challenge.verifierType = static_cast<int>(c.type);
        challenge.verifierDataHex = c.salt;
        challenge.sessionKeyHex = c.sessionKey;
        challenge.cskSaltHex = csk;
        challenge.vgenCount = 4096;
        challenge.sderCount = 3;
        // The draws come in the order the exchange takes them: 32 bytes first, then 16 more only
        // for 12c, then a last 16. The 11g2 case expects an empty speedy key.
        std::deque<QByteArray> draws{range(1, 33)};
        if (c.type == OraVerifierType::Oracle12c)
            draws.push_back(range(0xA0, 0xB0));
        draws.push_back(range(0xB0, 0xC0));
        const OraAuthResponse r = oraAuthRespond(challenge, c.password, scriptedRandom(draws));
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(r.sessionKeyHex, c.clientKey);
        EXPECT_EQ(r.speedyKeyHex, c.speedy);
        EXPECT_EQ(r.passwordHex, c.encrypted);
        EXPECT_EQ(r.comboKey.toHex().toUpper(), c.combo);
    }
}

// A full exchange against our own server side: the right password is recovered and the
// server's proof checks; a wrong one is rejected. Every supported verifier kind.
TEST(OraAuthTest, ServerRecoversOnlyTheRightPassword) {
    const QByteArray password = QStringLiteral("점포Admin#1").toUtf8();
    for (OraVerifierType type :
         {OraVerifierType::Oracle11g1, OraVerifierType::Oracle11g2, OraVerifierType::Oracle12c}) {
        SCOPED_TRACE(static_cast<int>(type));
        OraAuthServerState state;
        // Fills state with what the server keeps between challenge and check. The same state must
        // be passed to oraAuthServerCheck.
        const OraAuthChallenge challenge = oraAuthMakeChallenge(type, password, state);

        const OraAuthResponse good = oraAuthRespond(challenge, password);
        QByteArray recovered;
        QByteArray serverCombo;
        // On success, the check gives back the decrypted password and the server's own combo key,
        // both compared below.
        ASSERT_TRUE(oraAuthServerCheck(challenge, state, good.sessionKeyHex, good.passwordHex,
                                       recovered, serverCombo));
        EXPECT_EQ(recovered, password);
        EXPECT_EQ(serverCombo, good.comboKey);
        EXPECT_TRUE(
            oraAuthServerResponseValid(good.comboKey, oraAuthMakeServerResponse(serverCombo)));
        // A response that was not made from the combo key must not pass.
        EXPECT_FALSE(oraAuthServerResponseValid(good.comboKey, "00112233"));
        // The password never appears in what is sent.
        EXPECT_FALSE(good.passwordHex.contains(password.toHex().toUpper()));

        const OraAuthResponse bad = oraAuthRespond(challenge, "wrong-password");
        // With the wrong password the server cannot recover the password, so the check must return
        // false.
        EXPECT_FALSE(oraAuthServerCheck(challenge, state, bad.sessionKeyHex, bad.passwordHex,
                                        recovered, serverCombo));
    }
}

TEST(OraAuthTest, UnsupportedLogonsAreRefusedClearly) {
    OraAuthChallenge base;
    base.verifierType = static_cast<int>(OraVerifierType::Oracle12c);
    base.verifierDataHex = "00112233445566778899AABBCCDDEEFF";
    base.sessionKeyHex = QByteArray(64, 'A');
    base.cskSaltHex = QByteArray(64, 'B');
    base.vgenCount = 4096;
    base.sderCount = 3;

    OraAuthChallenge only10g = base;
    only10g.verifierType = static_cast<int>(OraVerifierType::Oracle10g);
    OraAuthChallenge oldServer = base;  // 11.2 servers: 48-byte key, no derivation salt
    oldServer.sessionKeyHex = QByteArray(96, 'A');
    oldServer.cskSaltHex.clear();
    OraAuthChallenge unknown = base;
    // A type value with no known meaning. The expected message shows it in hex.
    unknown.verifierType = 0x1234;
    OraAuthChallenge garbled = base;
    // Keeps the 64-digit length, so only the non-hex characters make this challenge bad.
    garbled.sessionKeyHex = "ZZ" + QByteArray(62, 'A');

    const struct {
        OraAuthChallenge challenge;
        const char* expected;
    } cases[] = {
        {only10g, "10g password verifier"},
        {oldServer, "before Oracle 12.1"},
        {unknown, "unknown password verifier type 0x1234"},
        {garbled, "malformed AUTH_SESSKEY"},
    };
    for (const auto& c : cases) {
        try {
            oraAuthRespond(c.challenge, "tiger");
            // Reached only if no exception was thrown, so the failure names the refusal that was
            // expected.
            ADD_FAILURE() << c.expected;
        } catch (const EOraError& e) {
            // Matches only part of the message, so the refusal can word the rest freely.
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.expected))) << e.what();
        }
    }
}

}  // namespace
