/*
 * Decodes captured client-to-server messages of the database wire protocol into named fields, and
 * compares a capture made by our session with one made by an independent client. Each decoder
 * walks a FieldReader through one kind of message, recording named fields. A MessageLayout row
 * pairs a matcher predicate with a decoder and FieldRules that say how each field is judged.
 * compareCaptures reads both hex captures, reports messages no row matches, then for each row
 * decodes the first matching message from each side and checks field order and values rule by
 * rule. The fixture builds a fresh SQLite database per capture, starts OracleServer writing a
 * capture file, drives one client through the same query, delete, optional insert, commit,
 * rollback and logoff, and returns that file's path.
 */
#include "PacketLayout.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <map>

#include "WireOptions.h"
#include "platform/oracle/SqliteDriver.h"
#include "platform/oracle/net/OraWireSession.h"
#include "support/OracleServer.h"
#include "support/TestApp.h"

// ---- decoders ----------------------------------------------------------------------------

QString numbered(const char* what, qsizetype i) {
    // Labels are one-based: i = 0 gives "bind 1", so field names read as the count a person would
    // use.
    return QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(i + 1);
}

// The three single-byte fields a call begins with; the decoders read them only after any
// piggybacked calls in front.
void callHeader(FieldReader& r) {
    r.u1(QStringLiteral("message type"));
    r.u1(QStringLiteral("function"));
    r.u1(QStringLiteral("sequence"));
}

// The whole message becomes one field, so it is compared as a single blob.
void decodeWhole(FieldReader& r) {
    r.rest();
}

// After three single bytes comes the driver name up to its terminating zero, then everything left
// as one rest field.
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
    {5, "feature backports"}, {8, "server converts defines"}, {9, "dequeue with selector"},
    {15, "call layer features 1"},
    {16, "client interface features 1"}, {17, "TDS version"}, {18, "RPC version"},
    {19, "RPC signature"}, {21, "DBF version"}, {23, "LOB features"},
    {26, "call layer features 2"}, {27, "two-byte type numbers"},
    {31, "client interface features 2"}, {34, "highest client function"}, {35, "client interface features 3"},
    {37, "call layer features 3"}, {39, "session signature version"},
    {40, "call layer features 4"}, {42, "LOB features 2"}, {44, "call layer features 5"},
    {45, "feature backports 2"}, {52, "vector features"}};
// clang-format on

void decodeDataTypes(FieldReader& r) {
    // Layout: a type byte, two two-byte character sets, a flags byte, two length-prefixed
    // capability lists, then the data type entries.
    r.u1(QStringLiteral("message type"));
    r.raw(QStringLiteral("character set"), 2);
    r.raw(QStringLiteral("national character set"), 2);
    r.u1(QStringLiteral("character set flags"));
    // The length byte drives the loop. Indexes in kCompileCaps get their name, others keep their
    // zero-based index: index 4 gives "compile capability: logon kinds", index 3 gives "compile
    // capability 3".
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
        // Reads ahead on a copy, so r itself advances only through the named reads below.
        FieldReader probe = r;
        const std::uint16_t type = probe.u16be({});
        if (type == 0) {
            r.u16be(QStringLiteral("end of data types"));
            break;
        }
        const QString name = QStringLiteral("data type %1").arg(type);
        // The second read on the copy is the conversion. With type 1 converting to 1, eight bytes
        // become "data type 1"; with a zero conversion, or fewer than four bytes left, only four
        // bytes are taken.
        const bool converts = r.remaining() >= 4 && (probe.u16be({}) != 0);
        r.raw(name, converts ? 8 : 4);
    }
    // Takes whatever follows the end marker, or a single trailing byte when fewer than two were
    // left.
    r.rest();
}

namespace {

// Newer clients repeat a text's length as a length byte right in front of it (the user
// name, the statement), older ones send the text bare. Taken when the next byte is that
// length: a bare text starting with a character whose code equals its own length would be
// misread, and then every field after it would differ, so no such case passes unseen.
void lengthInFront(FieldReader& r, const QString& name, qsizetype length) {
    // Only lengths 1 through 253 are checked, so an empty text never takes a byte.
    if (length > 0 && length < 0xFE && r.peek() == length)
        r.u1(name);
}

}  // namespace

// Logon layout: call header, pointer and count fields, the user name, then the key/value pairs.
void decodeLogon(FieldReader& r) {
    callHeader(r);
    r.u1(QStringLiteral("user pointer"));
    // Kept to size the user field read after the optional length byte.
    const auto userLength = static_cast<qsizetype>(r.ub(QStringLiteral("user length")));
    r.ub(QStringLiteral("logon mode"));
    r.u1(QStringLiteral("pairs pointer"));
    const auto pairs = static_cast<qsizetype>(r.ub(QStringLiteral("pair count")));
    r.u1(QStringLiteral("output pairs pointer"));
    r.u1(QStringLiteral("output pair count pointer"));
    lengthInFront(r, QStringLiteral("user length in front"), userLength);
    r.raw(QStringLiteral("user"), userLength);
    // Each pair named by its key, so a pair only one client sends does not shift the others,
    // and laid out in the order of the keys: the server looks pairs up by key, and the
    // released clients send them in different orders.
    const std::size_t pairsStart = r.fields.size();
    // Each entry holds a pair's key with copies of the fields read for that pair.
    std::vector<std::pair<QString, std::vector<Field>>> byKey;
    // Stops early when the message runs out, so a pair count larger than the bytes sent yields
    // fewer pairs instead of reading past the end.
    for (qsizetype i = 0; i < pairs && r.remaining() > 0; ++i) {
        const std::size_t first = r.fields.size();
        r.ub(numbered("key length of pair", i));
        const QString key = QString::fromLatin1(r.bytesWithLength(numbered("key of pair", i)));
        // Renames only when the key is non-empty and its two reads recorded exactly two fields. An
        // empty key keeps names such as "key length of pair 3", and its value and flags fields get
        // names starting with a space.
        if (!key.isEmpty() && r.fields.size() == first + 2) {
            r.fields[first].name = key + QStringLiteral(" key length");
            r.fields[first + 1].name = key + QStringLiteral(" key");
        }
        // The value is read only when its length is non-zero, so an empty value adds just its
        // length field.
        if (r.ub(key + QStringLiteral(" value length")) > 0)
            r.bytesWithLength(key + QStringLiteral(" value"));
        r.ub(key + QStringLiteral(" flags"));
        byKey.push_back(
            {key, {r.fields.begin() + static_cast<std::ptrdiff_t>(first), r.fields.end()}});
    }
    // A stable sort keeps pairs with the same key in the order they arrived.
    std::stable_sort(byKey.begin(), byKey.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Drops the pair fields as read and puts them back in key order, leaving every field before
    // the pairs untouched.
    r.fields.resize(pairsStart);
    for (const auto& pair : byKey)
        r.fields.insert(r.fields.end(), pair.second.begin(), pair.second.end());
    r.rest();
}

// Reads leading calls while the next byte is 17. Each one has a header, a pointer, a cursor count
// and that many cursor numbers, and its prefix is numbered from 1.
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

// After the piggybacks, everything left is one raw field, so the call they ride on is compared as
// a single blob.
void decodeCloseCursors(FieldReader& r) {
    decodePiggybacks(r);
    r.raw(QStringLiteral("the call it rides on"), r.remaining());
}

// Execute layout: piggybacks, call header, scalar fields in fixed order, the statement text,
// option entries, bind descriptions and then bind values.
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
    // Five single-byte fields, read in this order.
    for (const char* name : {"application context pointer", "transaction context pointer",
                             "transaction context length", "key/value pointer", "key/value count"})
        r.u1(QLatin1String(name));
    r.u1(QStringLiteral("defines pointer"));
    r.ub(QStringLiteral("define count"));
    r.ub(QStringLiteral("registration id"));
    r.u1(QStringLiteral("object list pointer"));
    r.u1(QStringLiteral("object list length pointer"));
    // A fixed run of 15 bytes, kept raw.
    r.raw(QStringLiteral("optional arrays (none sent)"), 15);
    lengthInFront(r, QStringLiteral("statement text length in front"), sqlLength);
    // Sized by the statement length read earlier, after the optional length byte in front.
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
    // The row data byte and the values appear only when there are binds; each value carries its
    // own length.
    if (binds > 0) {
        r.u1(QStringLiteral("row data message"));
        for (qsizetype i = 0; i < binds; ++i)
            r.bytesWithLength(numbered("bind", i) + QStringLiteral(" value"));
    }
    r.rest();
}

// A fetch carries the cursor and a row count after the header; anything further goes to rest.
void decodeFetch(FieldReader& r) {
    callHeader(r);
    r.ub(QStringLiteral("cursor"));
    r.ub(QStringLiteral("rows"));
    r.rest();
}

// For calls whose body needs no field names: piggybacks, header, then the rest as one field.
void decodeBareCall(FieldReader& r) {
    decodePiggybacks(r);
    callHeader(r);
    r.rest();
}

// Matches a message of at least two bytes whose first byte is 3 and whose second is the given
// function number.
std::function<bool(const QByteArray&)> call(std::uint8_t function) {
    return [function](const QByteArray& m) {
        return m.size() >= 2 && m[0] == 3 && static_cast<std::uint8_t>(m[1]) == function;
    };
}

// Skips any leading piggybacks, then tests the unread tail; with no piggybacks the tail is the
// whole message.
std::function<bool(const QByteArray&)> callAfterPiggybacks(std::uint8_t function) {
    return [function](const QByteArray& m) {
        FieldReader r(m);
        decodePiggybacks(r);
        return call(function)(m.right(r.remaining()));
    };
}

// Matches messages that begin with exactly these bytes.
std::function<bool(const QByteArray&)> startingWith(const QByteArray& head) {
    return [head](const QByteArray& m) { return m.startsWith(head); };
}

// The text is turned into UTF-8 once and searched for anywhere in the message.
std::function<bool(const QByteArray&)> containing(const QString& text) {
    return [marker = text.toUtf8()](const QByteArray& m) { return m.contains(marker); };
}

// A masked field may differ in value, but compareCaptures still requires both sides to send it.
const FieldRule kSequence{"sequence", Rule::Masked,
                          "counts the calls before it: the clients fetch different numbers of "
                          "rows per call, so their counts part after the first fetch"};

const FieldRule kPrefetch{"prefetch rows", Rule::Masked,
                          "rows returned with the execute: ours 200, so most lists of the tool "
                          "need no fetch; theirs 2, its default"};

// A trailing star makes ruleFor match by prefix: "AUTH_PID value*" covers both "AUTH_PID value
// length" and "AUTH_PID value".
std::vector<FieldRule> identityRules() {
    return {
        {"AUTH_TERMINAL value*", Rule::Masked, "client identity: terminal name"},
        {"AUTH_PROGRAM_NM value*", Rule::Masked, "client identity: program name"},
        {"AUTH_MACHINE value*", Rule::Masked, "client identity: machine name"},
        {"AUTH_PID value*", Rule::Masked, "client identity: process id"},
        {"AUTH_SID value*", Rule::Masked, "client identity: operating system user"},
    };
}

// SameLength compares only the number of bytes, since these values change on every login.
std::vector<FieldRule> proofRules() {
    return {
        {"AUTH_SESSKEY value*", Rule::SameLength,
         "our half of the session key, random, sent encrypted"},
        {"AUTH_PASSWORD value*", Rule::SameLength,
         "the password behind a random prefix, encrypted with this login's key"},
        {"AUTH_PBKDF2_SPEEDY_KEY value*", Rule::SameLength,
         "derived from the password behind a random prefix, encrypted with this login's key"},
        {"SESSION_CLIENT_DRIVER_NAME value*", Rule::Masked, "the driver's name"},
        {"SESSION_CLIENT_VERSION value*", Rule::Masked, "the driver's version"},
    };
}

// Matches messages that start with these four bytes and compares them whole; there are no field
// rules.
MessageLayout networkServicesRow() {
    return {"network services",
            startingWith(QByteArray::fromHex("deadbeef")),
            decodeWhole,
            {},
            "our CONNECT says native network encryption and integrity are off, so the server "
            "expects no services exchange; the other client offers its services and is told "
            "none are chosen"};
}

// The driver name is masked, so differing names pass as long as both clients send one.
MessageLayout protocolRow() {
    return {"protocol negotiation",
            startingWith(QByteArray::fromHex("01")),
            decodeProtocol,
            {{"driver name", Rule::Masked, "the driver's name"}}};
}

// Concatenates in the given order. ruleFor takes the first match, so a rule in an earlier part
// wins over an overlapping later one.
std::vector<FieldRule> joined(std::initializer_list<std::vector<FieldRule>> parts) {
    std::vector<FieldRule> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Decodes into a map by field name. A name recorded twice keeps its last value, since QMap::insert
// replaces.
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
    // One hex message per line, blank lines skipped. A file that cannot be opened yields an empty
    // list, which compareCaptures reports as "not found" for each row.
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

// The first rule in the row's order that matches wins. A name ending in a star matches any field
// starting with the rest of the name.
const FieldRule* ruleFor(const MessageLayout& layout, const QString& field) {
    for (const FieldRule& r : layout.rules) {
        const QLatin1String name(r.field);
        if (name.endsWith(QLatin1Char('*')) ? field.startsWith(name.chopped(1)) : field == name)
            return &r;
    }
    return nullptr;
}

// Lays the messages of two captures side by side, one row of the table at a time.
Comparison compareCaptures(const QString& oursFile, const QString& theirsFile,
                           const std::vector<MessageLayout>& table) {
    const QList<QByteArray> ours = readCapture(oursFile);
    const QList<QByteArray> theirs = readCapture(theirsFile);
    Comparison out;
    // Returns the first matching message only, so later messages of the same kind go uncompared;
    // returns an empty array when none match.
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
        // Such a row fails only when our capture holds the message; theirs is neither required nor
        // decoded.
        if (layout.oursNeverReason) {
            if (!a.isEmpty())
                differ(QStringLiteral("we sent one: %1").arg(QString::fromLatin1(a.toHex())));
            continue;
        }
        // A message missing on either side gives one difference, and the row's fields are not
        // compared.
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
        // Fields under OursSubset or TheirsOnly are left out of the order lists, so fields sent by
        // only one side do not count as reordering.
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
        // Names follow theirs' order first, then any other names in the maps' sorted key order.
        QStringList names = orderB;
        for (const QString& n : fa.keys() + fb.keys()) {
            if (!names.contains(n))
                names << n;
        }
        // Counts, per OursSubset rule, how many of our fields matched theirs; checked against
        // atLeast after the loop.
        std::map<const FieldRule*, int> subsetMatches;
        for (const QString& name : names) {
            const FieldRule* r = ruleFor(layout, name);
            const Rule rule = r ? r->rule : Rule::Equal;
            const bool inA = fa.contains(name);
            const bool inB = fb.contains(name);
            const QString values = QStringLiteral("ours [%1] theirs [%2]")
                                       .arg(inA ? shown(fa[name]) : QStringLiteral("absent"),
                                            inB ? shown(fb[name]) : QStringLiteral("absent"));
            // A field without a rule is compared as Equal. Only Equal matches add to
            // fieldsCompared.
            switch (rule) {
                case Rule::Equal:
                    if (!inA || !inB || fa[name] != fb[name])
                        differ(name + QStringLiteral(": ") + values);
                    else
                        ++out.fieldsCompared;
                    break;
                // Both sides must send the field, and only the lengths must agree.
                case Rule::SameLength:
                    if (!inA || !inB || fa[name].size() != fb[name].size())
                        differ(name + QStringLiteral(" (length): ") + values);
                    break;
                // The value is ignored, but presence on only one side is still a difference.
                case Rule::Masked:
                    if (!inA || !inB)
                        differ(name + QStringLiteral(" (sent by one only): ") + values);
                    break;
                // Fields only they send pass; each field we send must exist on their side with the
                // same bytes.
                case Rule::OursSubset:
                    if (inA && (!inB || fa[name] != fb[name]))
                        differ(name + QStringLiteral(": ") + values);
                    else if (inA)
                        ++subsetMatches[r];
                    break;
                // Both must send it; a differing value goes to knownFaults with the rule's reason
                // instead of to differences.
                case Rule::KnownFault:
                    if (!inA || !inB)
                        differ(name + QStringLiteral(" (sent by one only): ") + values);
                    else if (fa[name] != fb[name])
                        out.knownFaults << message + QStringLiteral(": ") + name +
                                               QStringLiteral(": ") + values +
                                               QStringLiteral("; ") + QLatin1String(r->reason);
                    break;
                // Both must send it and ours must be all zero bytes; their value is not checked.
                // Ours 00 00 passes, 00 01 fails, and an empty value passes because zero zeros
                // equals size zero.
                case Rule::OursClear:
                    if (!inA || !inB || fa[name].count('\0') != fa[name].size())
                        differ(name + QStringLiteral(" (ours must be clear): ") + values);
                    break;
                // Passes whenever we leave the field out, whatever they send.
                case Rule::TheirsOnly:
                    if (inA)
                        differ(name + QStringLiteral(" (we should not send it): ") + values);
                    break;
            }
        }
        // Runs after all names so the counts are complete. A rule with no matches reads as 0
        // through operator[].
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

// For each message starting with byte 17, decoded as an execute, the first piggyback's sequence
// plus one must equal the call's sequence, modulo 256: 05 then 06 passes, and so does ff then 00.
// A field that is missing or not one byte long is reported too.
QStringList closesOutOfSequence(const QString& captureFile) {
    QStringList out;
    for (const QByteArray& m : readCapture(captureFile)) {
        if (!m.startsWith('\x11'))
            continue;
        const auto f = fieldsOf(m, decodeExecute);
        const QByteArray close = f.value(QStringLiteral("piggyback 1 sequence"));
        const QByteArray call = f.value(QStringLiteral("sequence"));
        if (close.size() != 1 || call.size() != 1 ||
            std::uint8_t(close[0] + 1) != std::uint8_t(call[0]))
            out << QStringLiteral("close [%1] before call [%2] in %3")
                       .arg(QString::fromLatin1(close.toHex()), QString::fromLatin1(call.toHex()),
                            captureFile);
    }
    return out;
}

// ---- the captures ------------------------------------------------------------------------

QString queryValue() {
    // Eight digits followed by 300 copies of U+AC00, 308 characters, bound to the same name by
    // both clients.
    return QStringLiteral("20261201") + QString(300, QChar(0xAC00));
}

// Every test gets its own directory, so the captures and databases of one test never meet
// another's.
void PacketLayoutTest::SetUp() {
    dir_ = makeTempDir(QStringLiteral("packet_layout"));
}

// Setting NOTICES_KEEP_TEMP keeps the directory for inspection after the run.
void PacketLayoutTest::TearDown() {
    if (!qEnvironmentVariableIsSet("NOTICES_KEEP_TEMP"))
        QDir(dir_).removeRecursively();
}

// Creates the empty file first, then the table and kRows rows. Keys are zero-padded to eight
// digits, so i = 1 gives "00000001", the row both captures delete.
QString PacketLayoutTest::makeDatabase(const QString& name) {
    const QString db = dir_ + QLatin1Char('/') + name + QStringLiteral(".db");
    QFile f(db);
    f.open(QIODevice::WriteOnly);
    f.close();
    auto embedded = openSqliteConnection(db);
    embedded->execute(QStringLiteral("CREATE TABLE 공지사항(공지번호 TEXT PRIMARY KEY, 제목 "
                                     "TEXT, 내용 TEXT, 시작일 TEXT, 종료일 TEXT)"),
                      {}, true);
    for (int i = 0; i < kRows; ++i) {
        embedded->execute(
            QStringLiteral("INSERT INTO 공지사항(공지번호, 제목, 내용, 시작일) "
                           "VALUES(:a, :b, '내용', :c)"),
            {{QStringLiteral("a"), QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'))},
             {QStringLiteral("b"), QStringLiteral("공지 %1").arg(i)},
             {QStringLiteral("c"), QStringLiteral("20261216")}},
            false);
    }
    // Commits so the server sees every inserted row before a client connects.
    embedded->commit();
    return db;
}

// The capture flag's value is the file the server writes the messages to.
QStringList PacketLayoutTest::serverArgs(const QString& db, const char* verifier,
                                         const QString& capture) {
    return {QStringLiteral("--db"),       db,
            QStringLiteral("--verifier"), QLatin1String(verifier),
            QStringLiteral("--capture"),  capture};
}

// Removes any earlier capture first, so a run that writes nothing leaves no old file to compare.
QString PacketLayoutTest::captureOurs(const char* verifier, const QStringList& server,
                                      const QStringList& insert) {
    const QString capture = dir_ + QStringLiteral("/ours-%1.hex").arg(QLatin1String(verifier));
    QFile::remove(capture);
    OracleServer oracle(serverArgs(makeDatabase(QStringLiteral("ours")), verifier, capture) +
                        server);
    EXPECT_GT(oracle.port(), 0);
    OraWireSession session;
    session.setStatementCacheSize(0);  // as theirs runs: each cursor closed after use
    session.open(optionsFor(oracle.port()), QStringLiteral("scott"), "tiger");
    const OraWireResult rows =
        session.execute(QString::fromUtf8(kQuery), {{QStringLiteral("시작일"), queryValue()}});
    // The query runs before the delete, so all kRows rows are expected.
    EXPECT_EQ(rows.rows.size(), std::size_t(kRows));
    const OraWireResult deleted = session.execute(
        QString::fromUtf8(kDelete), {{QStringLiteral("공지번호"), QStringLiteral("00000001")}});
    EXPECT_EQ(deleted.rowCount, 1u);
    // insert[0] is the statement, followed by name/value pairs: {stmt, "a", "x"} gives one bind a
    // = x, and a lone trailing name is ignored.
    if (!insert.isEmpty()) {
        std::vector<OraBind> binds;
        for (qsizetype i = 1; i + 1 < insert.size(); i += 2)
            binds.push_back({insert[i], insert[i + 1]});
        EXPECT_EQ(session.execute(insert[0], binds).rowCount, 1u);
    }
    // Commit then rollback, so both calls appear in the capture.
    session.commit();
    session.rollback();
    session.logoff();
    return capture;
}

QString PacketLayoutTest::captureTheirs(const IndependentClient& client, const char* verifier,
                                        const QStringList& server, const QStringList& insert) {
    // Drops the extension's first character: an extension ".x" gives "theirsx", so each client
    // gets its own database and capture name.
    const QString name = QStringLiteral("theirs") + client.extension.mid(1);
    const QString capture = dir_ + QStringLiteral("/%1-%2.hex").arg(name, QLatin1String(verifier));
    QFile::remove(capture);
    OracleServer oracle(serverArgs(makeDatabase(name), verifier, capture) + server);
    EXPECT_GT(oracle.port(), 0);
    const QStringList args{QString::number(oracle.port()), QString::fromUtf8(kQuery),
                           QStringLiteral("시작일"),       queryValue(),
                           QString::fromUtf8(kDelete),     QStringLiteral("공지번호"),
                           QStringLiteral("00000001")};
    // The client gets the same port, query, bind, delete and key as our session, plus the insert
    // list. "NO-CLIENT" yields an empty path, and nothing further is checked.
    const QStringList output = runIndependentClient(client, "oracledb_layout", args + insert);
    if (output.value(0) == QLatin1String("NO-CLIENT"))
        return {};
    // One line for the row count, one for the delete, and one for the insert only when an insert
    // was asked for.
    QStringList expected{QStringLiteral("rows %1").arg(kRows), QStringLiteral("deleted 1")};
    if (!insert.isEmpty())
        expected << QStringLiteral("inserted 1");
    EXPECT_EQ(output, expected);
    return capture;
}
