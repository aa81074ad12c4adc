#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "IndependentClients.h"
#include "notices/NoticeStatements.h"

// Every message our driver sends for one login and a few statements, laid field by field
// beside what an independent client sends for the same login and statements. Both are
// recorded by the scripted server (--capture: one message a line, in hex, DATA flags
// stripped). A table says how each message is found in a capture, how it is cut into
// fields, and which fields may differ and why; any other field must match byte for byte.
// The comparison only takes two capture files, so each client's capture is laid beside
// ours with its own table.

// ---- a message cut into named byte ranges ---------------------------------------------

struct Field {
    QString name;
    QByteArray bytes;  // exactly as on the wire, length prefixes included
};

class FieldReader {
public:
    explicit FieldReader(QByteArray message) : data_(std::move(message)) {}

    std::uint8_t u1(const QString& name) {
        const QByteArray b = take(name, 1);
        return b.isEmpty() ? 0 : static_cast<std::uint8_t>(b[0]);
    }
    // A number of variable size: a length byte, then that many big-endian bytes.
    std::uint64_t ub(const QString& name) {
        if (!have(1))
            return fail(name);
        const int n = static_cast<std::uint8_t>(data_[pos_]) & 0x7F;
        const QByteArray b = take(name, 1 + n);
        std::uint64_t v = 0;
        for (qsizetype i = 1; i < b.size(); ++i)
            v = (v << 8) | static_cast<std::uint8_t>(b[i]);
        return v;
    }
    std::uint16_t u16be(const QString& name) {
        const QByteArray b = take(name, 2);
        return b.size() < 2 ? 0
                            : static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[0]) << 8) |
                                                         static_cast<std::uint8_t>(b[1]));
    }
    QByteArray raw(const QString& name, qsizetype n) { return take(name, n); }
    // A length byte and that many bytes; past 252 bytes the marker 0xFE, then chunks each
    // behind its length as a variable-size number, up to a zero length.
    QByteArray bytesWithLength(const QString& name) {
        if (!have(1))
            return fail(name), QByteArray();
        if (static_cast<std::uint8_t>(data_[pos_]) != 0xFE)
            return take(name, 1 + static_cast<std::uint8_t>(data_[pos_])).mid(1);
        qsizetype end = pos_ + 1;
        for (std::uint64_t chunk = 1; chunk != 0 && end < data_.size();) {
            const int n = static_cast<std::uint8_t>(data_[end++]) & 0x7F;
            chunk = 0;
            for (int i = 0; i < n && end < data_.size(); ++i)
                chunk = (chunk << 8) | static_cast<std::uint8_t>(data_[end++]);
            end += static_cast<qsizetype>(chunk);
        }
        return take(name, end - pos_);
    }
    QByteArray nullTerminated(const QString& name) {
        const qsizetype end = data_.indexOf('\0', pos_);
        const QByteArray b = take(name, end < 0 ? data_.size() - pos_ : end - pos_ + 1);
        return b.left(b.size() - 1);
    }
    // Whatever is left, so no byte goes unexamined.
    void rest() {
        if (pos_ < data_.size())
            take(QStringLiteral("trailing bytes"), data_.size() - pos_);
    }
    qsizetype remaining() const { return data_.size() - pos_; }
    std::uint8_t peek() const { return have(1) ? static_cast<std::uint8_t>(data_[pos_]) : 0; }
    std::vector<Field> fields;

private:
    bool have(qsizetype n) const { return !truncated_ && pos_ + n <= data_.size(); }
    std::uint64_t fail(const QString& name) {
        if (!truncated_)
            fields.push_back({QStringLiteral("message ends inside ") + name, {}});
        truncated_ = true;
        return 0;
    }
    QByteArray take(const QString& name, qsizetype n) {
        if (!have(n))
            return fail(name), QByteArray();
        fields.push_back({name, data_.mid(pos_, n)});
        pos_ += n;
        return fields.back().bytes;
    }
    QByteArray data_;
    qsizetype pos_ = 0;
    bool truncated_ = false;
};

using Decoder = std::function<void(FieldReader&)>;

QString numbered(const char* what, qsizetype i);
void callHeader(FieldReader& r);
void decodeWhole(FieldReader& r);
void decodeProtocol(FieldReader& r);
void decodeDataTypes(FieldReader& r);
// Both logon calls: a header, the user name, then key/value pairs named by their keys.
void decodeLogon(FieldReader& r);
// Piggybacked calls in front of the main one: only the close-cursors kind is sent here.
void decodePiggybacks(FieldReader& r);
void decodeCloseCursors(FieldReader& r);
void decodeExecute(FieldReader& r);
void decodeFetch(FieldReader& r);
void decodeBareCall(FieldReader& r);

// ---- the table ---------------------------------------------------------------------------

enum class Rule {
    Equal,       // byte for byte (every field no rule names)
    SameLength,  // random or secret: only the length must match
    Masked,      // differs by nature; both must send it
    OursSubset,  // the other client sends more of these; each of ours must be among them
    TheirsOnly,  // the other client sends it, we deliberately do not
    OursClear,   // feature bits the other client sets and we deliberately leave clear
    KnownFault,  // ours is wrong here: listed apart (and printed) until fixed
};

struct FieldRule {
    const char* field;  // a field name, or a prefix ending in '*'
    Rule rule;
    const char* reason;
    int atLeast = 0;  // OursSubset: how many such fields we must send, so the rule bites
};

struct MessageLayout {
    const char* name;
    std::function<bool(const QByteArray&)> matches;  // how it is found in a capture
    Decoder decode;
    std::vector<FieldRule> rules;
    const char* oursNeverReason = nullptr;  // set: only the other client sends this message
};

std::function<bool(const QByteArray&)> call(std::uint8_t function);
// The call, whether or not piggybacked calls ride in front of it.
std::function<bool(const QByteArray&)> callAfterPiggybacks(std::uint8_t function);
std::function<bool(const QByteArray&)> startingWith(const QByteArray& head);
std::function<bool(const QByteArray&)> containing(const QString& text);

extern const FieldRule kSequence;
// Rows served with the execute: each client's own default.
extern const FieldRule kPrefetch;
// The login fields that differ by nature: the client's identity (phase one), and the random
// or secret proof of the password with the driver's name and version (phase two).
std::vector<FieldRule> identityRules();
std::vector<FieldRule> proofRules();
// The rows every table begins with: the network services message only the other client
// sends, and protocol negotiation, which differs only in the driver's name.
MessageLayout networkServicesRow();
MessageLayout protocolRow();
// One list of the rules of several lists, in order.
std::vector<FieldRule> joined(std::initializer_list<std::vector<FieldRule>> parts);

// A message's fields by name.
QMap<QString, QByteArray> fieldsOf(const QByteArray& message, const Decoder& decode);

// ---- comparing two captures --------------------------------------------------------------

QList<QByteArray> readCapture(const QString& file);
const FieldRule* ruleFor(const MessageLayout& layout, const QString& field);

struct Comparison {
    QStringList differences;  // empty when every message matches its row of the table
    int fieldsCompared = 0;   // byte-for-byte equal fields, to show the test compared something
    QStringList knownFaults;
};

// Lays the messages of two captures side by side, one row of the table at a time.
Comparison compareCaptures(const QString& oursFile, const QString& theirsFile,
                           const std::vector<MessageLayout>& table);

// The close of a finished cursor rides in front of a later call and takes the sequence
// number before that call's. Each piggybacked close of the capture that does not, described.
QStringList closesOutOfSequence(const QString& captureFile);

// ---- the captures ------------------------------------------------------------------------

// One login and these statements, from each client, against the same server and data.
inline const char* const kQuery =
    "SELECT 공지번호, 제목 FROM 공지사항 WHERE 시작일 >= :시작일 ORDER BY 공지번호 DESC";
// The main window's own deletion of a notice.
inline const QByteArray kDelete = NoticeSql::DeleteNotice.toUtf8();
inline constexpr int kRows = 299;  // more than either client takes with the execute: all fetch

// Past 252 bytes, so the value goes in chunks; still below every row's start date.
QString queryValue();

class PacketLayoutTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh database for each client, so all see the same rows.
    QString makeDatabase(const QString& name);
    static QStringList serverArgs(const QString& db, const char* verifier, const QString& capture);

    // `server` adds options of the scripted server (the field version it plays); `insert`,
    // when given, is an INSERT and its binds as name and value pairs, run after the delete.
    QString captureOurs(const char* verifier, const QStringList& server = {},
                        const QStringList& insert = {});
    // Empty when the client is not installed.
    QString captureTheirs(const IndependentClient& client, const char* verifier,
                          const QStringList& server = {}, const QStringList& insert = {});

    QString dir_;
};
