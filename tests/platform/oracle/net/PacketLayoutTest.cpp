#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

#include "WireOptions.h"
#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/net/OraWireSession.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// Every message our driver sends for one login and a few statements, laid field by field
// beside what an independent client (Debian's python3-oracledb, thin mode) sends for the
// same login and statements. Both are recorded by the scripted server (--capture: one
// message a line, in hex, DATA flags stripped). A table says how each message is found in
// a capture, how it is cut into fields, and which fields may differ and why; any other
// field must match byte for byte. The comparison only takes two capture files, so another
// client's capture can be laid beside ours with the same table.
namespace {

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

QString numbered(const char* what, qsizetype i) {
    return QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(i + 1);
}

void callHeader(FieldReader& r) {
    r.u1(QStringLiteral("message type"));
    r.u1(QStringLiteral("function"));
    r.u1(QStringLiteral("sequence"));
}

void decodeWhole(FieldReader& r) {
    r.rest();
}

void decodeProtocol(FieldReader& r) {
    r.u1(QStringLiteral("message type"));
    r.u1(QStringLiteral("protocol version"));
    r.u1(QStringLiteral("version terminator"));
    r.nullTerminated(QStringLiteral("driver name"));
    r.rest();
}

// Compile-time capability bytes named by what they announce; the rest go by position.
// clang-format off
const std::map<int, const char*> kCompileCaps = {
    {0, "SQL version"}, {4, "logon kinds"}, {7, "field version"},
    {8, "server converts defines"}, {15, "call layer features 1"},
    {16, "client interface features 1"}, {17, "TDS version"}, {18, "RPC version"},
    {19, "RPC signature"}, {21, "DBF version"}, {23, "LOB features"},
    {26, "call layer features 2"}, {27, "two-byte type numbers"},
    {31, "client interface features 2"}, {34, "highest client function"},
    {37, "call layer features 3"}, {39, "session signature version"},
    {40, "call layer features 4"}, {42, "LOB features 2"}, {44, "call layer features 5"}};
// clang-format on

void decodeDataTypes(FieldReader& r) {
    r.u1(QStringLiteral("message type"));
    r.raw(QStringLiteral("character set"), 2);
    r.raw(QStringLiteral("national character set"), 2);
    r.u1(QStringLiteral("character set flags"));
    const int compile = r.u1(QStringLiteral("compile capabilities length"));
    for (int i = 0; i < compile; ++i) {
        const auto known = kCompileCaps.find(i);
        r.u1(known != kCompileCaps.end()
                 ? QStringLiteral("compile capability: %1").arg(QLatin1String(known->second))
                 : QStringLiteral("compile capability %1").arg(i));
    }
    const int runtime = r.u1(QStringLiteral("runtime capabilities length"));
    for (int i = 0; i < runtime; ++i)
        r.u1(numbered("runtime capability", i));
    // Each data type: its number, the type it converts to and its representation (or a
    // zero conversion: none), up to a zero type.
    while (r.remaining() >= 2) {
        FieldReader probe = r;
        const std::uint16_t type = probe.u16be({});
        if (type == 0) {
            r.u16be(QStringLiteral("end of data types"));
            break;
        }
        const QString name = QStringLiteral("data type %1").arg(type);
        const bool converts = r.remaining() >= 4 && (probe.u16be({}) != 0);
        r.raw(name, converts ? 8 : 4);
    }
    r.rest();
}

// Both logon calls: a header, the user name, then key/value pairs named by their keys.
void decodeLogon(FieldReader& r) {
    callHeader(r);
    r.u1(QStringLiteral("user pointer"));
    const auto userLength = static_cast<qsizetype>(r.ub(QStringLiteral("user length")));
    r.ub(QStringLiteral("logon mode"));
    r.u1(QStringLiteral("pairs pointer"));
    const auto pairs = static_cast<qsizetype>(r.ub(QStringLiteral("pair count")));
    r.u1(QStringLiteral("output pairs pointer"));
    r.u1(QStringLiteral("output pair count pointer"));
    r.raw(QStringLiteral("user"), userLength);
    for (qsizetype i = 0; i < pairs && r.remaining() > 0; ++i) {
        r.ub(numbered("key length of pair", i));
        const QString key = QString::fromLatin1(r.bytesWithLength(numbered("key of pair", i)));
        if (r.ub(key + QStringLiteral(" value length")) > 0)
            r.bytesWithLength(key + QStringLiteral(" value"));
        r.ub(key + QStringLiteral(" flags"));
    }
    r.rest();
}

// Piggybacked calls in front of the main one: only the close-cursors kind is sent here.
void decodePiggybacks(FieldReader& r) {
    for (int n = 0; r.peek() == 17; ++n) {
        const QString p = QStringLiteral("piggyback %1 ").arg(n + 1);
        r.u1(p + QStringLiteral("message type"));
        r.u1(p + QStringLiteral("function"));
        r.u1(p + QStringLiteral("sequence"));
        r.u1(p + QStringLiteral("cursor list pointer"));
        const auto count = static_cast<qsizetype>(r.ub(p + QStringLiteral("cursor count")));
        for (qsizetype i = 0; i < count; ++i)
            r.ub(p + numbered("cursor", i));
    }
}

void decodeCloseCursors(FieldReader& r) {
    decodePiggybacks(r);
    r.raw(QStringLiteral("the call it rides on"), r.remaining());
}

void decodeExecute(FieldReader& r) {
    decodePiggybacks(r);
    callHeader(r);
    r.ub(QStringLiteral("execute options"));
    r.ub(QStringLiteral("cursor"));
    r.u1(QStringLiteral("statement pointer"));
    const auto sqlLength = static_cast<qsizetype>(r.ub(QStringLiteral("statement length")));
    r.u1(QStringLiteral("options array pointer"));
    const auto optionCount = static_cast<qsizetype>(r.ub(QStringLiteral("options array length")));
    r.u1(QStringLiteral("returned options pointer"));
    r.u1(QStringLiteral("returned options length pointer"));
    r.ub(QStringLiteral("prefetch buffer size"));
    r.ub(QStringLiteral("prefetch rows"));
    r.ub(QStringLiteral("longest LONG"));
    r.u1(QStringLiteral("binds pointer"));
    const auto binds = static_cast<qsizetype>(r.ub(QStringLiteral("bind count")));
    for (const char* name : {"application context pointer", "transaction context pointer",
                             "transaction context length", "key/value pointer", "key/value count"})
        r.u1(QLatin1String(name));
    r.u1(QStringLiteral("defines pointer"));
    r.ub(QStringLiteral("define count"));
    r.ub(QStringLiteral("registration id"));
    r.u1(QStringLiteral("object list pointer"));
    r.u1(QStringLiteral("object list length pointer"));
    r.raw(QStringLiteral("optional arrays (none sent)"), 15);
    r.raw(QStringLiteral("statement text"), sqlLength);
    for (qsizetype i = 0; i < optionCount; ++i)
        r.ub(numbered("options array entry", i));
    for (qsizetype i = 0; i < binds; ++i) {
        const QString b = numbered("bind", i) + QLatin1Char(' ');
        r.u1(b + QStringLiteral("type"));
        r.u1(b + QStringLiteral("flags"));
        r.u1(b + QStringLiteral("precision"));
        r.u1(b + QStringLiteral("scale"));
        r.ub(b + QStringLiteral("buffer size"));
        r.ub(b + QStringLiteral("array elements"));
        r.ub(b + QStringLiteral("continuation flags"));
        r.ub(b + QStringLiteral("object type id"));
        r.ub(b + QStringLiteral("object type version"));
        r.ub(b + QStringLiteral("character set"));
        r.u1(b + QStringLiteral("character set form"));
        r.ub(b + QStringLiteral("characters"));
        r.ub(b + QStringLiteral("column id"));
    }
    if (binds > 0) {
        r.u1(QStringLiteral("row data message"));
        for (qsizetype i = 0; i < binds; ++i)
            r.bytesWithLength(numbered("bind", i) + QStringLiteral(" value"));
    }
    r.rest();
}

void decodeFetch(FieldReader& r) {
    callHeader(r);
    r.ub(QStringLiteral("cursor"));
    r.ub(QStringLiteral("rows"));
    r.rest();
}

void decodeBareCall(FieldReader& r) {
    callHeader(r);
    r.rest();
}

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

std::function<bool(const QByteArray&)> call(std::uint8_t function) {
    return [function](const QByteArray& m) {
        return m.size() >= 2 && m[0] == 3 && static_cast<std::uint8_t>(m[1]) == function;
    };
}

std::function<bool(const QByteArray&)> startingWith(const QByteArray& head) {
    return [head](const QByteArray& m) { return m.startsWith(head); };
}

std::function<bool(const QByteArray&)> containing(const QString& text) {
    return [marker = text.toUtf8()](const QByteArray& m) { return m.contains(marker); };
}

const FieldRule kSequence{"sequence", Rule::Masked,
                          "counts the calls before it: the clients fetch different numbers of "
                          "rows per call, so their counts part after the first fetch"};

// A message's fields by name.
QMap<QString, QByteArray> fieldsOf(const QByteArray& message, const Decoder& decode) {
    FieldReader r(message);
    decode(r);
    QMap<QString, QByteArray> out;
    for (const Field& f : r.fields)
        out.insert(f.name, f.bytes);
    return out;
}

// ---- comparing two captures --------------------------------------------------------------

QList<QByteArray> readCapture(const QString& file) {
    QList<QByteArray> messages;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                messages << QByteArray::fromHex(line.trimmed());
        }
    }
    return messages;
}

const FieldRule* ruleFor(const MessageLayout& layout, const QString& field) {
    for (const FieldRule& r : layout.rules) {
        const QLatin1String name(r.field);
        if (name.endsWith(QLatin1Char('*')) ? field.startsWith(name.chopped(1)) : field == name)
            return &r;
    }
    return nullptr;
}

struct Comparison {
    QStringList differences;  // empty when every message matches its row of the table
    int fieldsCompared = 0;   // byte-for-byte equal fields, to show the test compared something
    QStringList knownFaults;
};

// Lays the messages of two captures side by side, one row of the table at a time.
Comparison compareCaptures(const QString& oursFile, const QString& theirsFile,
                           const std::vector<MessageLayout>& table) {
    const QList<QByteArray> ours = readCapture(oursFile);
    const QList<QByteArray> theirs = readCapture(theirsFile);
    Comparison out;
    auto find = [](const QList<QByteArray>& capture, const MessageLayout& layout) {
        for (const QByteArray& m : capture) {
            if (layout.matches(m))
                return m;
        }
        return QByteArray();
    };
    // Every message either client sent has a row, so nothing goes unexamined.
    for (const auto* capture : {&ours, &theirs}) {
        for (const QByteArray& m : *capture) {
            if (std::none_of(table.begin(), table.end(),
                             [&m](const MessageLayout& l) { return l.matches(m); })) {
                out.differences << QStringLiteral("%1 sent a message no row describes: %2")
                                       .arg(capture == &ours ? QStringLiteral("we")
                                                             : QStringLiteral("they"),
                                            QString::fromLatin1(m.left(16).toHex(' ')));
            }
        }
    }
    for (const MessageLayout& layout : table) {
        const QString message = QString::fromUtf8(layout.name);
        auto differ = [&](const QString& what) {
            out.differences << message + QStringLiteral(": ") + what;
        };
        const QByteArray a = find(ours, layout);
        const QByteArray b = find(theirs, layout);
        if (layout.oursNeverReason) {
            if (!a.isEmpty())
                differ(QStringLiteral("we sent one: %1").arg(QString::fromLatin1(a.toHex())));
            continue;
        }
        if (a.isEmpty() || b.isEmpty()) {
            differ(QStringLiteral("not found in %1")
                       .arg(a.isEmpty() ? QStringLiteral("ours") : QStringLiteral("theirs")));
            continue;
        }
        FieldReader ra(a);
        FieldReader rb(b);
        layout.decode(ra);
        layout.decode(rb);
        QMap<QString, QByteArray> fa;
        QMap<QString, QByteArray> fb;
        QStringList orderA;
        QStringList orderB;
        auto collect = [&layout](const FieldReader& reader, QMap<QString, QByteArray>& fields,
                                 QStringList& order) {
            for (const Field& f : reader.fields) {
                fields.insert(f.name, f.bytes);
                const FieldRule* r = ruleFor(layout, f.name);
                if (!r || (r->rule != Rule::OursSubset && r->rule != Rule::TheirsOnly))
                    order << f.name;
            }
        };
        collect(ra, fa, orderA);
        collect(rb, fb, orderB);
        auto shown = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); };
        // Fields both must send, in the same order (one sent by one side only is named below).
        if (orderA != orderB && QSet<QString>(orderA.begin(), orderA.end()) ==
                                    QSet<QString>(orderB.begin(), orderB.end())) {
            differ(QStringLiteral("fields in a different order:\n  ours   %1\n  theirs %2")
                       .arg(orderA.join(QStringLiteral(", ")), orderB.join(QStringLiteral(", "))));
        }
        QStringList names = orderB;
        for (const QString& n : fa.keys() + fb.keys()) {
            if (!names.contains(n))
                names << n;
        }
        std::map<const FieldRule*, int> subsetMatches;
        for (const QString& name : names) {
            const FieldRule* r = ruleFor(layout, name);
            const Rule rule = r ? r->rule : Rule::Equal;
            const bool inA = fa.contains(name);
            const bool inB = fb.contains(name);
            const QString values = QStringLiteral("ours [%1] theirs [%2]")
                                       .arg(inA ? shown(fa[name]) : QStringLiteral("absent"),
                                            inB ? shown(fb[name]) : QStringLiteral("absent"));
            switch (rule) {
                case Rule::Equal:
                    if (!inA || !inB || fa[name] != fb[name])
                        differ(name + QStringLiteral(": ") + values);
                    else
                        ++out.fieldsCompared;
                    break;
                case Rule::SameLength:
                    if (!inA || !inB || fa[name].size() != fb[name].size())
                        differ(name + QStringLiteral(" (length): ") + values);
                    break;
                case Rule::Masked:
                    if (!inA || !inB)
                        differ(name + QStringLiteral(" (sent by one only): ") + values);
                    break;
                case Rule::OursSubset:
                    if (inA && (!inB || fa[name] != fb[name]))
                        differ(name + QStringLiteral(": ") + values);
                    else if (inA)
                        ++subsetMatches[r];
                    break;
                case Rule::KnownFault:
                    if (!inA || !inB)
                        differ(name + QStringLiteral(" (sent by one only): ") + values);
                    else if (fa[name] != fb[name])
                        out.knownFaults << message + QStringLiteral(": ") + name +
                                               QStringLiteral(": ") + values +
                                               QStringLiteral("; ") + QLatin1String(r->reason);
                    break;
                case Rule::OursClear:
                    if (!inA || !inB || fa[name].count('\0') != fa[name].size())
                        differ(name + QStringLiteral(" (ours must be clear): ") + values);
                    break;
                case Rule::TheirsOnly:
                    if (inA)
                        differ(name + QStringLiteral(" (we should not send it): ") + values);
                    break;
            }
        }
        for (const FieldRule& r : layout.rules) {
            if (r.rule == Rule::OursSubset && subsetMatches[&r] < r.atLeast) {
                differ(QStringLiteral("%1: we sent %2 of them, expected at least %3")
                           .arg(QLatin1String(r.field))
                           .arg(subsetMatches[&r])
                           .arg(r.atLeast));
            }
        }
    }
    return out;
}

// One login and these statements, from both clients, against the same server and data.
const char* const kQuery =
    "SELECT 공지번호, 제목 FROM 공지사항 WHERE 시작일 >= :시작일 ORDER BY 공지번호 DESC";
const char* const kDelete = "DELETE FROM 공지사항 WHERE 공지번호 = :공지번호";
constexpr int kRows = 299;  // more than either client takes with the execute: both fetch

// Past 252 bytes, so the value goes in chunks; still below every row's start date.
QString queryValue() {
    return QStringLiteral("20261201") + QString(300, QChar(0xAC00));
}

// Which fields may differ, and why. Everything else must match byte for byte.
std::vector<MessageLayout> layoutTable() {
    const FieldRule identity[] = {
        {"AUTH_TERMINAL value*", Rule::Masked, "client identity: terminal name"},
        {"AUTH_PROGRAM_NM value*", Rule::Masked, "client identity: program name"},
        {"AUTH_MACHINE value*", Rule::Masked, "client identity: machine name"},
        {"AUTH_PID value*", Rule::Masked, "client identity: process id"},
        {"AUTH_SID value*", Rule::Masked, "client identity: operating system user"},
    };
    const FieldRule proof[] = {
        {"AUTH_SESSKEY value*", Rule::SameLength,
         "our half of the session key, random, sent encrypted"},
        {"AUTH_PASSWORD value*", Rule::SameLength,
         "the password behind a random prefix, encrypted with this login's key"},
        {"AUTH_PBKDF2_SPEEDY_KEY value*", Rule::SameLength,
         "derived from the password behind a random prefix, encrypted with this login's key"},
        {"SESSION_CLIENT_DRIVER_NAME value*", Rule::Masked, "the driver's name"},
        {"SESSION_CLIENT_VERSION value*", Rule::Masked, "the driver's version"},
    };
    const FieldRule prefetch{"prefetch rows", Rule::Masked,
                             "rows returned with the execute: ours 200, so most lists of the tool "
                             "need no fetch; theirs 2, its default"};
    const FieldRule noPiggyback{"piggyback *", Rule::Masked, "compared in the close cursors row"};
    return {
        {"network services",
         startingWith(QByteArray::fromHex("deadbeef")),
         decodeWhole,
         {},
         "our CONNECT says native network encryption and integrity are off, so the server "
         "expects no services exchange; the other client offers its services and is told none "
         "are chosen"},
        {"protocol negotiation",
         startingWith(QByteArray::fromHex("01")),
         decodeProtocol,
         {{"driver name", Rule::Masked, "the driver's name"}}},
        {"data types",
         startingWith(QByteArray::fromHex("02")),
         decodeDataTypes,
         {
             {"compile capability: client interface features 1", Rule::OursClear,
              "session state and application context sent back with replies, which we would "
              "not read"},
             {"compile capability: LOB features", Rule::OursClear,
              "LOB sizes and encodings: we read no LOB columns"},
             {"compile capability: call layer features 2", Rule::OursClear,
              "a feature of newer servers (bit 0x04) that we do not use"},
             {"compile capability: client interface features 2", Rule::OursClear,
              "pooled server sessions, which we do not use"},
             {"compile capability: call layer features 3", Rule::OursClear,
              "implicit result sets and related reply forms, which we would not read"},
             {"compile capability: call layer features 4", Rule::OursClear,
              "in-band notifications, which we would not read"},
             {"runtime capability 7", Rule::Masked,
              "theirs takes strings of up to 32767 bytes; we keep to 4000, what a VARCHAR2 "
              "holds unless the server has extended strings"},
             {"data type *", Rule::OursSubset,
              "theirs declares every type it reads; we declare the seven we read and write, "
              "each with the same conversion and representation as theirs",
              7},
         }},
        {"auth phase one",
         call(118),
         decodeLogon,
         {kSequence, identity[0], identity[1], identity[2], identity[3], identity[4]}},
        {"auth phase two",
         call(115),
         decodeLogon,
         {kSequence, proof[0], proof[1], proof[2], proof[3], proof[4]}},
        {"execute query",
         containing(QString::fromUtf8(kQuery)),
         decodeExecute,
         {kSequence, prefetch, noPiggyback}},
        {"fetch",
         call(5),
         decodeFetch,
         {kSequence,
          {"rows", Rule::Masked, "rows per fetch: ours 200, theirs 100, its array size"}}},
        {"close cursors",
         startingWith(QByteArray::fromHex("11")),
         decodeCloseCursors,
         {{"piggyback 1 sequence", Rule::Masked,
           "the sequence number of the call after it, less one "
           "(checked apart)"},
          {"the call it rides on", Rule::Masked, "compared in its own row"}}},
        {"execute delete",
         containing(QString::fromUtf8(kDelete)),
         decodeExecute,
         {kSequence, prefetch, noPiggyback}},
        {"commit", call(14), decodeBareCall, {kSequence}},
        {"rollback", call(15), decodeBareCall, {kSequence}},
        {"logoff", call(9), decodeBareCall, {kSequence}},
    };
}

class PacketLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(QStringLiteral("packet_layout")); }
    void TearDown() override {
        if (!qEnvironmentVariableIsSet("NOTICES_KEEP_TEMP"))
            QDir(dir_).removeRecursively();
    }

    // A fresh database for each client, so both see the same rows.
    QString makeDatabase(const QString& name) {
        const QString db = dir_ + QLatin1Char('/') + name + QStringLiteral(".db");
        QFile f(db);
        f.open(QIODevice::WriteOnly);
        f.close();
        auto embedded = openSqliteConnection(db);
        embedded->execute(QStringLiteral("CREATE TABLE 공지사항(공지번호 TEXT PRIMARY KEY, 제목 "
                                         "TEXT, 내용 TEXT, 시작일 TEXT)"),
                          {}, true);
        for (int i = 0; i < kRows; ++i) {
            embedded->execute(
                QStringLiteral("INSERT INTO 공지사항 VALUES(:a, :b, '내용', :c)"),
                {{QStringLiteral("a"), QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'))},
                 {QStringLiteral("b"), QStringLiteral("공지 %1").arg(i)},
                 {QStringLiteral("c"), QStringLiteral("20261216")}},
                false);
        }
        embedded->commit();
        return db;
    }

    static QStringList serverArgs(const QString& db, const char* verifier, const QString& capture) {
        return {QStringLiteral("--db"),       db,
                QStringLiteral("--verifier"), QLatin1String(verifier),
                QStringLiteral("--capture"),  capture};
    }

    QString captureOurs(const char* verifier) {
        const QString capture = dir_ + QStringLiteral("/ours-%1.hex").arg(QLatin1String(verifier));
        OracleServer server(serverArgs(makeDatabase(QStringLiteral("ours")), verifier, capture));
        EXPECT_GT(server.port(), 0);
        OraWireSession session;
        session.open(optionsFor(server.port()), QStringLiteral("scott"), "tiger");
        const OraWireResult rows =
            session.execute(QString::fromUtf8(kQuery), {{QStringLiteral("시작일"), queryValue()}});
        EXPECT_EQ(rows.rows.size(), std::size_t(kRows));
        const OraWireResult deleted = session.execute(
            QString::fromUtf8(kDelete), {{QStringLiteral("공지번호"), QStringLiteral("00000001")}});
        EXPECT_EQ(deleted.rowCount, 1u);
        session.commit();
        session.rollback();
        session.logoff();
        return capture;
    }

    // Empty when python3-oracledb is not installed.
    QString captureTheirs(const char* verifier) {
        const QString capture =
            dir_ + QStringLiteral("/python-%1.hex").arg(QLatin1String(verifier));
        OracleServer server(serverArgs(makeDatabase(QStringLiteral("python")), verifier, capture));
        EXPECT_GT(server.port(), 0);
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(NOTICES_SOURCE_DIR "/tests/platform/oracle/net/oracledb_layout.py"),
                 QString::number(server.port()), QString::fromUtf8(kQuery),
                 QStringLiteral("시작일"), queryValue(), QString::fromUtf8(kDelete),
                 QStringLiteral("공지번호"), QStringLiteral("00000001")});
        p.waitForFinished(30000);
        const QStringList output =
            QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        if (output.value(0) == QLatin1String("NO-CLIENT"))
            return {};
        EXPECT_EQ(output,
                  (QStringList{QStringLiteral("rows %1").arg(kRows), QStringLiteral("deleted 1")}));
        return capture;
    }

    QString dir_;
};

TEST_F(PacketLayoutTest, EveryMessageOfLoginAndStatementsMatchesTheIndependentClient) {
    for (const char* verifier : {"12c", "11g1"}) {
        SCOPED_TRACE(verifier);
        const QString theirs = captureTheirs(verifier);
        if (theirs.isEmpty())
            GTEST_SKIP() << "python3-oracledb is not installed";
        const QString ours = captureOurs(verifier);
        const Comparison c = compareCaptures(ours, theirs, layoutTable());
        EXPECT_TRUE(c.differences.isEmpty()) << c.differences.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(c.fieldsCompared, 100);
        for (const QString& fault : c.knownFaults)
            std::cout << "known fault: " << fault.toStdString() << "\n";
        // The close of a finished cursor rides in front of the next execute and takes the
        // sequence number before that execute's.
        for (const QString& capture : {ours, theirs}) {
            for (const QByteArray& m : readCapture(capture)) {
                if (!m.startsWith('\x11'))
                    continue;
                const auto f = fieldsOf(m, decodeExecute);
                const QByteArray close = f.value(QStringLiteral("piggyback 1 sequence"));
                const QByteArray call = f.value(QStringLiteral("sequence"));
                ASSERT_TRUE(close.size() == 1 && call.size() == 1) << capture.toStdString();
                EXPECT_EQ(std::uint8_t(close[0] + 1), std::uint8_t(call[0]))
                    << capture.toStdString();
            }
        }
    }
}

// The comparison itself, on two small hand-made captures: masked fields pass, anything
// else that differs is named with both values.
TEST_F(PacketLayoutTest, TheComparisonNamesEveryUnmaskedDifferenceAndNothingElse) {
    auto write = [this](const char* name, const QStringList& hexLines) {
        const QString path = dir_ + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hexLines.join(QLatin1Char('\n')).toLatin1() + '\n');
        return path;
    };
    // Three compile capabilities: the second must be clear in ours, the third is a known fault.
    auto types = [](const char* caps) {
        return QStringLiteral("02690369030103") + QLatin1String(caps) + QStringLiteral("0102");
    };
    const QString ours = write(
        "ours.hex", {QStringLiteral("deadbeef0000"),
                     QStringLiteral("010600") + QString::fromLatin1(QByteArray("notices").toHex()) +
                         QStringLiteral("00"),
                     types("060107") + QStringLiteral("0001000100010000"
                                                      "0002000200010000"
                                                      "0000"),
                     QStringLiteral("030e05"), QStringLiteral("030906ff")});
    const QString theirs =
        write("theirs.hex",
              {QStringLiteral("010600") + QString::fromLatin1(QByteArray("other").toHex()) +
                   QStringLiteral("00"),
               types("060008") + QStringLiteral("0001000100010000"
                                                "0002000200 0a0000"
                                                "0003000200 0a0000"
                                                "0000")
                                     .remove(QLatin1Char(' ')),
               QStringLiteral("030e09"), QStringLiteral("039901"), QStringLiteral("03090a")});
    const std::vector<MessageLayout> table = {
        {"network services",
         startingWith(QByteArray::fromHex("deadbeef")),
         decodeWhole,
         {},
         "not ours"},
        {"protocol negotiation",
         startingWith(QByteArray::fromHex("01")),
         decodeProtocol,
         {{"driver name", Rule::Masked, "name"}}},
        {"data types",
         startingWith(QByteArray::fromHex("02")),
         decodeDataTypes,
         {{"data type *", Rule::OursSubset, "theirs declares more", 2},
          {"compile capability 1", Rule::OursClear, "not used"},
          {"compile capability 2", Rule::KnownFault, "ours is wrong"}}},
        {"commit", call(14), decodeBareCall, {kSequence}},
        {"logoff",
         call(9),
         decodeBareCall,
         {kSequence, {"trailing bytes", Rule::TheirsOnly, "not ours"}}},
    };
    const Comparison c = compareCaptures(ours, theirs, table);
    EXPECT_EQ(c.differences,
              (QStringList{
                  QStringLiteral("they sent a message no row describes: 03 99 01"),
                  QStringLiteral("network services: we sent one: deadbeef0000"),
                  QStringLiteral("data types: compile capability 1 (ours must be clear): ours [01] "
                                 "theirs [00]"),
                  QStringLiteral("data types: data type 2: ours [00 02 00 02 00 01 00 00] theirs "
                                 "[00 02 00 02 00 0a 00 00]"),
                  QStringLiteral("data types: data type *: we sent 1 of them, expected at least 2"),
                  QStringLiteral("logoff: trailing bytes (we should not send it): ours [ff] theirs "
                                 "[absent]"),
              }));
    // Type, version, terminator; the data types' fixed fields, capabilities and end; the
    // commit's and logoff's type and function.
    EXPECT_EQ(c.fieldsCompared, 3 + 9 + 2 + 2);
    EXPECT_EQ(c.knownFaults, QStringList{QStringLiteral("data types: compile capability 2: ours "
                                                        "[07] theirs [08]; ours is wrong")});
}

}  // namespace
