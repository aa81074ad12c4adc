#include "platform/oracle/net/OraLogon.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraAuth.h"
#include "platform/oracle/net/OraValues.h"
#include "platform/oracle/net/TnsConnection.h"

namespace {

constexpr std::uint32_t kAuthModeLogon = 0x0001;
constexpr std::uint32_t kAuthModeWithPassword = 0x0100;

// Compile-time capabilities, by position.
QByteArray compileCaps(int fieldVersion) {
    QByteArray caps(45, '\0');
    caps[0] = 6;                                // SQL version
    caps[4] = 0x02 | 0x08 | 0x20 | 0x40;        // logon kinds: O5 and later, long identifiers
    caps[7] = static_cast<char>(fieldVersion);  // the version agreed: layout of replies
    caps[8] = 1;                                // server converts defines
    caps[15] = 0x01 | 0x08 | 0x20;              // end-of-call status, fast bit vectors
    caps[17] = 3;                               // TDS version
    caps[18] = 7;                               // RPC version
    caps[19] = 3;                               // RPC signature
    caps[21] = 1;                               // DBF version
    caps[27] = 1;                               // two-byte data type numbers
    caps[34] = 12;                              // highest client function
    return caps;
}

QByteArray runtimeCaps() {
    QByteArray caps(7, '\0');
    caps[0] = 2;  // 8.1 compatible
    caps[6] = 1;  // zero-copy I/O; strings up to 4000 bytes
    return caps;
}

void writeLogonHeader(TtcWriter& w, std::uint8_t function, std::uint8_t sequence,
                      const QByteArray& user, std::uint32_t mode, int pairCount) {
    w.ub1(ttc::kMsgFunction);
    w.ub1(function);
    w.ub1(sequence);
    w.ub1(user.isEmpty() ? 0 : 1);
    w.ub(static_cast<std::uint64_t>(user.size()));
    w.ub(mode);
    w.ub1(1);  // pointer to the pairs
    w.ub(static_cast<std::uint64_t>(pairCount));
    w.ub1(1);  // pointers to the output pairs and their count
    w.ub1(1);
    w.raw(user);
}

// More pairs than a logon reply carries is a reply out of step.
constexpr std::uint64_t kMaxReplyPairs = 1000;

// A count the server sent as text; 0 when absent, -1 when it is no number at all.
qint64 countValue(const QMap<QString, QString>& values, const char* key) {
    const QString text = values.value(QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    if (ok)
        return count;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch() ? std::numeric_limits<qint64>::max() : -1;
}

// The protocol negotiation: the versions both sides speak, the server's banner and
// character set, and the field version both then use.
class ProtocolCall : public TtcCall {
public:
    ProtocolCall(OraSessionInfo& info, int& fieldVersion)
        : info_(info), fieldVersion_(fieldVersion) {}
    void write(TtcWriter& w, std::uint8_t) const override {
        w.ub1(ttc::kMsgProtocol);
        w.ub1(6);  // highest protocol version the client speaks
        w.ub1(0);
        w.raw(QByteArrayLiteral("notices"));
        w.ub1(0);
    }
    TtcCallEnd read(TtcReader& r) override { return ttcReadProtocolReply(r, info_, fieldVersion_); }
    bool numbered() const override { return false; }
    bool ownDeadline() const override { return false; }

private:
    OraSessionInfo& info_;
    int& fieldVersion_;
};

// The data type negotiation; it declares the field version agreed, as the server expects.
class DataTypesCall : public TtcCall {
public:
    void write(TtcWriter& w, std::uint8_t) const override {
        w.ub1(ttc::kMsgDataTypes);
        w.uint16le(ttc::kCharsetAl32Utf8);
        w.uint16le(ttc::kCharsetAl32Utf8);
        w.ub1(1);  // multi-byte character set
        w.bytesWithLength(compileCaps(w.fieldVersion()));
        w.bytesWithLength(runtimeCaps());
        // Each type the client reads and writes: type, type it converts to, representation.
        const std::uint16_t types[][3] = {
            {1, 1, 1},     // VARCHAR2
            {2, 2, 10},    // NUMBER
            {8, 8, 1},     // LONG
            {12, 12, 10},  // DATE
            {23, 23, 1},   // RAW
            {24, 24, 1},   // LONG RAW
            {96, 96, 1},   // CHAR
        };
        for (const auto& t : types) {
            w.uint16be(t[0]);
            w.uint16be(t[1]);
            w.uint16be(t[2]);
            w.uint16be(0);
        }
        w.uint16be(0);
    }
    TtcCallEnd read(TtcReader& r) override { return ttcReadDataTypesReply(r); }
    bool numbered() const override { return false; }
    bool ownDeadline() const override { return false; }
};

// One of the two logon calls: the user and key/value pairs out, the server's pairs back.
class AuthCall : public TtcCall {
public:
    AuthCall(std::uint8_t function, const QString& user, std::uint32_t mode,
             QList<QPair<QByteArray, QByteArray>> pairs, QMap<QString, QString>& values)
        : function_(function),
          user_(user.toUtf8()),
          mode_(mode),
          pairs_(std::move(pairs)),
          values_(values) {}
    void write(TtcWriter& w, std::uint8_t sequence) const override {
        writeLogonHeader(w, function_, sequence, user_, mode_, static_cast<int>(pairs_.size()));
        for (const auto& [key, value] : pairs_)
            w.keyValue(key, value, key == "AUTH_SESSKEY" ? 1 : 0);
    }
    TtcCallEnd read(TtcReader& r) override { return ttcReadReply(r, values_); }
    bool ownDeadline() const override { return false; }

private:
    std::uint8_t function_;
    QByteArray user_;
    std::uint32_t mode_;
    QList<QPair<QByteArray, QByteArray>> pairs_;
    QMap<QString, QString>& values_;
};

}  // namespace

TtcCallEnd ttcReadReply(TtcReader& r, QMap<QString, QString>& values) {
    return ttcReadBareReply(r, [&values](TtcReader& r) {
        const std::uint64_t count = r.ub();
        if (count > kMaxReplyPairs)
            throw oraError(OraFault::ProtocolError,
                           {QStringLiteral("%1 returned pairs").arg(count)});
        for (std::uint64_t i = 0; i < count; ++i) {
            const QByteArray key = r.ub() > 0 ? r.bytesWithLength() : QByteArray();
            const QByteArray value = r.ub() > 0 ? r.bytesWithLength() : QByteArray();
            const std::uint64_t flags = r.ub();
            const QString name = oraServerText(key, QStringLiteral("a logon key"));
            values.insert(name, oraServerText(value, QStringLiteral("logon value %1").arg(name)));
            if (key == "AUTH_VFR_DATA")
                values.insert(QStringLiteral("AUTH_VFR_DATA.flags"), QString::number(flags));
        }
    });
}

TtcCallEnd ttcReadProtocolReply(TtcReader& r, OraSessionInfo& info, int& fieldVersion) {
    const std::uint8_t type = r.ub1();
    if (type == ttc::kMsgError)
        return ttcReadCallEnd(r);
    if (type != ttc::kMsgProtocol)
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("no answer to the protocol request")});
    r.ub1();  // server's protocol version
    r.ub1();
    info.banner = oraServerText(r.nullTerminated(), QStringLiteral("the server's banner"));
    info.charset = r.uint16le();
    // Read to the end so a reply spread over packets leaves nothing behind. Of the rest only
    // the server's field version counts: both sides then use the lower one. Every value goes
    // as text and the server converts to AL32UTF8.
    r.ub1();                  // server flags
    r.raw(5 * r.uint16le());  // character set elements
    r.raw(r.uint16be());      // format descriptors
    const QByteArray serverCaps = r.bytesWithLength();
    r.bytesWithLength();  // runtime capabilities
    fieldVersion = serverCaps.size() > 7
                       ? std::min<int>(ttc::kFieldVersion, static_cast<std::uint8_t>(serverCaps[7]))
                       : ttc::kFieldVersion;
    return {};
}

TtcCallEnd ttcReadDataTypesReply(TtcReader& r) {
    const std::uint8_t type = r.ub1();
    if (type == ttc::kMsgError)
        return ttcReadCallEnd(r);
    if (type != ttc::kMsgDataTypes)
        throw oraError(OraFault::ProtocolError,
                       {QStringLiteral("no answer to the data type request")});
    // The types the server agreed to, each with what it converts them to, up to a zero.
    for (std::uint16_t dataType = r.uint16be(); dataType != 0; dataType = r.uint16be()) {
        if (r.uint16be() != 0)
            r.raw(4);
    }
    return {};
}

OraSessionInfo oraLogon(TnsConnection& connection, TtcSequence& sequence, const QString& user,
                        const QByteArray& password, const TnsClientIdentity& identity) {
    connection.addTraceSecret(password);
    sequence.restart();
    OraSessionInfo info;

    int fieldVersion = ttc::kFieldVersion;
    ProtocolCall protocol(info, fieldVersion);
    ttcRaise(ttcRun(connection, sequence, protocol));
    connection.setFieldVersion(fieldVersion);

    DataTypesCall dataTypes;
    ttcRaise(ttcRun(connection, sequence, dataTypes));

    QMap<QString, QString> challengeValues;
    AuthCall phaseOne(ttc::kFuncAuthPhaseOne, user, kAuthModeLogon,
                      {
                          {"AUTH_TERMINAL", identity.host.toUtf8()},
                          {"AUTH_PROGRAM_NM", identity.program.toUtf8()},
                          {"AUTH_MACHINE", identity.host.toUtf8()},
                          {"AUTH_PID", QByteArray::number(QCoreApplication::applicationPid())},
                          {"AUTH_SID", identity.user.toUtf8()},
                      },
                      challengeValues);
    ttcRaise(ttcRun(connection, sequence, phaseOne));
    OraAuthChallenge challenge;
    challenge.verifierType = challengeValues.value(QStringLiteral("AUTH_VFR_DATA.flags")).toInt();
    challenge.sessionKeyHex = challengeValues.value(QStringLiteral("AUTH_SESSKEY")).toLatin1();
    challenge.verifierDataHex = challengeValues.value(QStringLiteral("AUTH_VFR_DATA")).toLatin1();
    challenge.cskSaltHex = challengeValues.value(QStringLiteral("AUTH_PBKDF2_CSK_SALT")).toLatin1();
    challenge.vgenCount = countValue(challengeValues, "AUTH_PBKDF2_VGEN_COUNT");
    challenge.sderCount = countValue(challengeValues, "AUTH_PBKDF2_SDER_COUNT");
    const OraAuthResponse response = oraAuthRespond(challenge, password);
    connection.addTraceSecret(response.passwordHex);
    connection.addTraceSecret(response.speedyKeyHex);
    connection.addTraceSecret(response.sessionKeyHex);

    // The server wants the session key first; the rest follow in a fixed order.
    QList<QPair<QByteArray, QByteArray>> pairs{{"AUTH_SESSKEY", response.sessionKeyHex},
                                               {"AUTH_PASSWORD", response.passwordHex}};
    if (!response.speedyKeyHex.isEmpty())
        pairs.emplaceBack("AUTH_PBKDF2_SPEEDY_KEY", response.speedyKeyHex);
    pairs.emplaceBack("SESSION_CLIENT_CHARSET", QByteArray::number(ttc::kCharsetAl32Utf8));
    pairs.emplaceBack("SESSION_CLIENT_DRIVER_NAME", "notices");
    pairs.emplaceBack("SESSION_CLIENT_VERSION", "1");
    AuthCall phaseTwo(ttc::kFuncAuthPhaseTwo, user, kAuthModeLogon | kAuthModeWithPassword,
                      std::move(pairs), info.values);
    ttcRaise(ttcRun(connection, sequence, phaseTwo));
    const QString proof = info.values.value(QStringLiteral("AUTH_SVR_RESPONSE"));
    if (proof.isEmpty() || !oraAuthServerResponseValid(response.comboKey, proof.toLatin1())) {
        connection.close();
        throw EOraError(QStringLiteral(
            "Logon refused: the server could not prove that it knows the account's password"));
    }
    return info;
}
