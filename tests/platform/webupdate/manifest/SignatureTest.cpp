/*
 * Checks the minisign signature code against the minisign command in both directions: signatures
 * made here must verify with the command, and the command's signatures must verify with
 * verifyMinisign. Before each test the fixture makes three password-less key pairs in a fresh
 * temporary folder, and it removes the folder afterwards; KeyPair turns those files into the
 * parsed key types. refusal turns a thrown SignatureError into its text, so table cases can check
 * a fragment of each error. Password-protected secret keys are covered twice: once with a key from
 * the command and once with a key re-encrypted here with cheap scrypt limits. trustedSequence gets
 * its own table of comments.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sodium.h>

#include "platform/webupdate/Signature.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

namespace {

// The exit code stays -1 when the command could not start or did not exit normally, so callers can
// tell that apart from any real exit code.
struct RunResult {
    int exitCode = -1;
    QString output;
};

// Runs minisign from the search path with stderr merged into stdout. It writes `input` to stdin
// and closes it, so prompts see the end of input, and waits up to two minutes.
RunResult runMinisign(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("minisign"), args);
    if (!p.waitForStarted()) {
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    // An abnormal exit reports -1 instead of an exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

// Re-encrypts a password-less minisign secret key file with `password` and cheap scrypt limits.
QByteArray encryptKeyFile(const QByteArray& plainFile, const QByteArray& password, quint64 opsLimit,
                          quint64 memLimit) {
    // The key is the second line of the file, in base64. Only a 158-byte decode is handled; any
    // other size, or a failed sodium start, gives an empty result.
    QByteArray raw = QByteArray::fromBase64(plainFile.split('\n').value(1));
    if (raw.size() != 158 || sodium_init() < 0) {
        return {};
    }
    // Marks the key as scrypt-protected in bytes 2 and 3, then fills the 32 bytes from offset 6
    // with fresh random bytes, which become the scrypt salt below.
    raw[2] = 'S';
    raw[3] = 'c';
    randombytes_buf(raw.data() + 6, 32);
    // Stores both limits little-endian, eight bytes each, at offsets 38 and 46; for example, 1024
    // operations become the bytes 00 04 followed by six zeros.
    for (int i = 0; i < 8; ++i) {
        raw[38 + i] = char((opsLimit >> (8 * i)) & 0xff);
        raw[46 + i] = char((memLimit >> (8 * i)) & 0xff);
    }
    // The checksum over "Ed" and the 72 plain bytes from offset 54 is written at offset 126 before
    // encryption. The loader checks it after decrypting, so a checksum computed over encrypted
    // bytes would never match.
    const QByteArray checked = QByteArray("Ed") + raw.mid(54, 72);
    crypto_generichash(reinterpret_cast<unsigned char*>(raw.data()) + 126, 32,
                       reinterpret_cast<const unsigned char*>(checked.constData()),
                       quint64(checked.size()), nullptr, 0);
    // scrypt, with the same salt and limits, stretches the password into 104 bytes: one for each
    // byte from offset 54 to the end of the key.
    QByteArray stream(104, '\0');
    if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char*>(stream.data()), 104,
                                           password.constData(), quint64(password.size()),
                                           reinterpret_cast<const unsigned char*>(raw.data()) + 6,
                                           opsLimit, size_t(memLimit)) != 0) {
        return {};
    }
    // XOR with the stream encrypts the key id, the secret key and the checksum; decrypting is the
    // same XOR.
    for (int i = 0; i < 104; ++i) {
        raw[54 + i] = char(raw[54 + i] ^ stream[i]);
    }
    return "untrusted comment: minisign encrypted secret key\n" + raw.toBase64() + "\n";
}

// Holds the two file paths of one pair. The keys are read from disk on each call, and the secret
// key is loaded with no password.
struct KeyPair {
    QString pub, sec;
    MinisignPublicKey publicKey() const {
        return MinisignPublicKey::parse(QString::fromUtf8(readFile(pub)));
    }
    MinisignSecretKey secretKey() const { return MinisignSecretKey::load(sec); }
};

// Key pairs made by the minisign command without a password.
class MinisignTest : public testing::Test {
protected:
    // Each test gets its own folder and three distinct pairs: current and backup are the trusted
    // keys in rotation tests, and stranger is never trusted.
    void SetUp() override {
        dir_ = makeTempDir(QStringLiteral("minisign"));
        current_ = makeKeys(QStringLiteral("current"));
        backup_ = makeKeys(QStringLiteral("backup"));
        stranger_ = makeKeys(QStringLiteral("stranger"));
    }
    void TearDown() override { QDir(dir_).removeRecursively(); }

    // -W makes the command write the secret key unencrypted. EXPECT rather than ASSERT lets setup
    // go on, so a failed generation also shows up in the later key loads.
    KeyPair makeKeys(const QString& name) {
        KeyPair k{path(name + ".pub"), path(name + ".key")};
        const RunResult r = runMinisign({"-G", "-W", "-p", k.pub, "-s", k.sec});
        EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
        return k;
    }
    QString path(const QString& name) const { return QDir(dir_).filePath(name); }
    // The error text of verifyMinisign, or "" when it accepted.
    static QString refusal(const QByteArray& message, const QByteArray& sig,
                           const QList<MinisignPublicKey>& keys) {
        // Any exception other than SignatureError passes through and fails the test.
        try {
            verifyMinisign(message, sig, keys);
            return {};
        } catch (const SignatureError& e) {
            return e.Message();
        }
    }

    QString dir_;
    KeyPair current_, backup_, stranger_;
    const QByteArray message_ = "NOTICES-UPDATE 1\nsequence: 7\nreplaces-app: no\n";
};

// Signs with this code and checks with the command. -H asks the command to accept only a prehashed
// signature, and its output must show the trusted comment it verified.
TEST_F(MinisignTest, OurSignatureVerifiesWithTheMinisignCommand) {
    const QString file = path("APP.UPI");
    writeFile(file, message_);
    const QString trusted = QStringLiteral("timestamp:1700000000 file:APP.UPI sequence:7");
    writeFile(file + ".minisig",
              signMinisign(message_, current_.secretKey(), trusted, QStringLiteral("공지 update")));

    const RunResult ok = runMinisign({"-V", "-H", "-p", current_.pub, "-m", file});
    EXPECT_EQ(ok.exitCode, 0) << ok.output.toStdString();
    EXPECT_TRUE(ok.output.contains(trusted)) << ok.output.toStdString();

    // The same signature must fail under another key and again after one byte is appended to the
    // file.
    const RunResult wrongKey = runMinisign({"-V", "-H", "-p", stranger_.pub, "-m", file});
    EXPECT_NE(wrongKey.exitCode, 0);
    writeFile(file, message_ + "x");
    const RunResult altered = runMinisign({"-V", "-H", "-p", current_.pub, "-m", file});
    EXPECT_NE(altered.exitCode, 0);
}

// The command signs the file with a trusted comment; the verifier here must return exactly that
// comment, and its sequence field must read 7.
TEST_F(MinisignTest, MinisignCommandSignatureVerifiesWithOurs) {
    const QString file = path("APP.UPI");
    writeFile(file, message_);
    const RunResult r = runMinisign(
        {"-S", "-s", current_.sec, "-m", file, "-t", "timestamp:1 file:APP.UPI sequence:7"});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const QByteArray sig = readFile(file + ".minisig");

    const QString trusted = verifyMinisign(message_, sig, {current_.publicKey()});
    EXPECT_EQ(trusted, QStringLiteral("timestamp:1 file:APP.UPI sequence:7"));
    EXPECT_EQ(trustedSequence(trusted), 7);
}

TEST_F(MinisignTest, RefusesWrongKeyAlteredMessageAndAlteredComment) {
    const QByteArray sig = signMinisign(message_, current_.secretKey(),
                                        QStringLiteral("timestamp:1 file:A.UPI sequence:7"), {});
    // The untouched signature is accepted first, so each refusal below comes from its one change.
    ASSERT_TRUE(refusal(message_, sig, {current_.publicKey()}).isEmpty());

    // Same key id, other key: the signature itself must not match.
    MinisignPublicKey impostor = stranger_.publicKey();
    impostor.keyId = current_.publicKey().keyId;
    QByteArray altered = message_;
    altered[0] = 'M';
    QByteArray comment = sig;
    // Rewrites the trusted comment inside the signature text, leaving the global signature that
    // covers it unchanged.
    comment.replace("sequence:7", "sequence:8");
    QByteArray legacy;
    {
        const QString file = path("legacy.txt");
        writeFile(file, message_);
        // -l makes the command write a legacy signature over the raw message instead of over its
        // hash.
        runMinisign({"-S", "-l", "-s", current_.sec, "-m", file});
        legacy = readFile(file + ".minisig");
    }
    struct Case {
        const char* what;
        QByteArray message, sig;
        QList<MinisignPublicKey> keys;
        const char* error;
    };
    // Each case expects only a fragment of the error text, matched with contains.
    const Case cases[] = {
        {"stranger's key", message_, sig, {stranger_.publicKey()}, "not trusted"},
        {"same id, other key", message_, sig, {impostor}, "does not match"},
        {"altered message", altered, sig, {current_.publicKey()}, "does not match"},
        {"altered trusted comment", message_, comment, {current_.publicKey()}, "altered"},
        {"no key configured", message_, sig, {}, "no public key"},
        {"legacy unhashed", message_, legacy, {current_.publicKey()}, "prehashed"},
        {"not a signature", message_, "hello\n", {current_.publicKey()}, "not a minisign"},
        {"oversized", message_, sig + QByteArray(5000, '\n'), {current_.publicKey()}, "too large"},
        {"bad base64",
         message_,
         QByteArray(sig).replace(30, 1, "*"),
         {current_.publicKey()},
         "not valid"},
    };
    // SCOPED_TRACE names the case in any failure. An accepted signature gives an empty text, which
    // contains no fragment, so the case fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString error = refusal(c.message, c.sig, c.keys);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }
}

// Either trusted key may sign, but a signature by a key outside the list is still refused.
TEST_F(MinisignTest, BackupKeyIsAcceptedForKeyRotation) {
    const QList<MinisignPublicKey> trustedKeys = {current_.publicKey(), backup_.publicKey()};
    for (const KeyPair* signer : {&current_, &backup_}) {
        const QByteArray sig =
            signMinisign(message_, signer->secretKey(), QStringLiteral("sequence:3"), {});
        EXPECT_EQ(refusal(message_, sig, trustedKeys), QString());
    }
    const QByteArray foreign =
        signMinisign(message_, stranger_.secretKey(), QStringLiteral("sequence:3"), {});
    EXPECT_FALSE(refusal(message_, foreign, trustedKeys).isEmpty());
}

// The public key parses the same way from the whole file and from its bare second line, the key
// line.
TEST_F(MinisignTest, KeysLoadFromFilesAndKeyLines) {
    const MinisignPublicKey fromFile = current_.publicKey();
    const QString line = QString::fromUtf8(readFile(current_.pub)).split('\n').value(1);
    const MinisignPublicKey fromLine = MinisignPublicKey::parse(line);
    EXPECT_EQ(fromFile.keyId, fromLine.keyId);
    EXPECT_EQ(fromFile.key, fromLine.key);
    // Key ids are eight bytes, and the secret key carries the id of its public half.
    EXPECT_EQ(fromFile.keyId.size(), 8);
    EXPECT_EQ(current_.secretKey().keyId, fromFile.keyId);

    // Refused inputs: empty text, a prefix far too short, three lines, and the real key line cut
    // short by four characters.
    for (const QString& bad : {QString(), QStringLiteral("RWQ"), QStringLiteral("a\nb\nc"),
                               line.left(line.size() - 4)}) {
        EXPECT_THROW(MinisignPublicKey::parse(bad), SignatureError);
    }
    QByteArray damaged = readFile(current_.sec);
    // Swaps one base64 character near the end of the secret key file, so the decoded key no longer
    // passes the load's checks.
    damaged[damaged.size() - 60] = damaged[damaged.size() - 60] == 'A' ? 'B' : 'A';
    writeFile(path("damaged.key"), damaged);
    EXPECT_THROW(MinisignSecretKey::load(path("damaged.key")), SignatureError);
    // A missing file and a public key file given as a secret key are both load errors.
    EXPECT_THROW(MinisignSecretKey::load(path("missing.key")), SignatureError);
    EXPECT_THROW(MinisignSecretKey::load(current_.pub), SignatureError);
}

// The minisign command derives its key with 1 GiB of scrypt memory: one load of such a key is
// the interop check; the password cases use a cheap key encrypted here the same way.
TEST_F(MinisignTest, PasswordProtectedKeyFromTheMinisignCommand) {
    // Without -W the command asks for the password twice, so stdin carries it twice.
    const KeyPair k{path("locked.pub"), path("locked.key")};
    const RunResult r = runMinisign({"-G", "-p", k.pub, "-s", k.sec}, "s3cret-pw\ns3cret-pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();

    // This load pays the command's full scrypt cost once. A signature made with the loaded key
    // must then verify with the command.
    const MinisignSecretKey key = MinisignSecretKey::load(k.sec, "s3cret-pw");
    const QString file = path("locked.txt");
    writeFile(file, message_);
    writeFile(file + ".minisig", signMinisign(message_, key, QStringLiteral("sequence:1"), {}));
    const RunResult v = runMinisign({"-V", "-p", k.pub, "-m", file});
    EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
}

TEST_F(MinisignTest, PasswordProtectedKeyNeedsTheRightPassword) {
    // 1 << 10 operations and 8 << 20 bytes (8 MiB) of memory keep the derivation fast while using
    // the same file format as the command.
    const QString locked = path("cheap.key");
    writeFile(locked, encryptKeyFile(readFile(current_.sec), "right", 1 << 10, 8 << 20));
    const struct {
        const char* what;
        QByteArray password;
        const char* error;
    } cases[] = {
        {"no password", "", "no password"},
        {"wrong password", "wrong", "wrong password"},
        {"right password", "right", ""},
    };
    // An empty error marks the success case. A load that succeeds where an error is expected fails
    // the first EXPECT, and a throw in the success case fails because its error text is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const MinisignSecretKey key = MinisignSecretKey::load(locked, c.password);
            EXPECT_EQ(QString(), QString::fromUtf8(c.error));
            // The decrypted key must equal the unencrypted original in both its id and its secret
            // bytes.
            EXPECT_EQ(key.keyId, current_.publicKey().keyId);
            EXPECT_EQ(key.secretKey, current_.secretKey().secretKey);
        } catch (const SignatureError& e) {
            EXPECT_TRUE(*c.error && e.Message().contains(c.error)) << e.Message().toStdString();
        }
    }
}

// Accepts tabs as separators and up to 18 digits. Refuses a missing, empty, negative,
// trailing-junk or repeated field, a value past the qint64 range (19 nines exceeds
// 9223372036854775807), and a sequence glued behind another field.
TEST(TrustedSequence, ReadsOnlyOneWellFormedSequence) {
    const struct {
        const char* comment;
        std::optional<qint64> expected;
    } cases[] = {
        {"timestamp:1700000000 file:APP.UPI sequence:42", 42},
        {"timestamp:1\tfile:A.UPI\tsequence:0", 0},
        {"sequence:999999999999999999", 999999999999999999LL},
        {"timestamp:1 file:A.UPI", std::nullopt},
        {"sequence:", std::nullopt},
        {"sequence:-3", std::nullopt},
        {"sequence:12x", std::nullopt},
        {"sequence:1 sequence:2", std::nullopt},
        {"sequence:9999999999999999999", std::nullopt},
        {"file:sequence:5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(trustedSequence(QString::fromUtf8(c.comment)), c.expected);
    }
}

}  // namespace
