/*
 * Compares, field by field, the messages this layer sends through a login and a few statements
 * with those npm oracledb sends to the same scripted server, and records where and why the two may
 * differ. nodeLayoutTable builds one MessageLayout per message: a name, a predicate that finds it
 * in a capture, a decoder that splits it into named fields, and FieldRule entries for the fields
 * allowed to differ. compareAll captures both clients under each field version and verifier, hands
 * both captures and the table to compareCaptures, and requires that no difference is reported. The
 * last test checks the decoders and matchers the table relies on.
 */
#include <iostream>

#include "PacketLayout.h"

// Our messages laid beside npm oracledb (its pure-JavaScript thin mode), a client released
// years after python3-oracledb 1.2.1. Where the two clients part, we send what the older one
// sends: a real server takes both forms, since both are released clients.
namespace {

// The tool's own INSERT of a notice.
const QByteArray kInsert = NoticeSql::InsertNotice.toUtf8();

// Shared by both auth phase rows, since both logon calls carry the user name.
const FieldRule kUserInFront{"user length in front", Rule::TheirsOnly,
                             "newer clients put the name's length in front of it; we send it "
                             "bare, as python3-oracledb 1.2.1 does"};
// Shared by the execute query, execute delete and execute insert rows.
const FieldRule kStatementInFront{"statement text length in front", Rule::TheirsOnly,
                                  "newer clients put the text's length in front of it; we send "
                                  "it bare, as python3-oracledb 1.2.1 does"};

// Data types: the capabilities newer clients announce that we leave out.
std::vector<FieldRule> dataTypeRules() {
    // The last rule carries a count of 7, which matches the seven data types the reason names.
    std::vector<FieldRule> rules = {
        {"character set flags", Rule::Masked,
         "theirs adds 0x02, asking for sizes in descriptions converted to the client's "
         "character set; we read no size from a description (every value carries its own "
         "length) and send 0x01, as python3-oracledb 1.2.1 does"},
        {"compile capabilities length", Rule::Masked,
         "theirs sends 53 capabilities, we send 45, as python3-oracledb 1.2.1 does; the server "
         "takes those not sent as absent"},
        {"compile capability: logon kinds", Rule::Masked,
         "theirs adds 0x80, passwords past 30 bytes; we leave it clear, as python3-oracledb "
         "1.2.1 does"},
        {"runtime capability 7", Rule::Masked,
         "theirs takes strings of up to 32767 bytes; we keep to 4000, what a VARCHAR2 holds "
         "unless the server has extended strings"},
        {"data type *", Rule::OursSubset,
         "theirs declares every type it reads; we declare the seven we read and write, each "
         "with the same conversion and representation as theirs",
         7},
    };
    // Twelve capabilities, each with the feature it would announce. Every pair below becomes an
    // OursClear rule whose reason is that feature.
    const std::pair<const char*, const char*> clear[] = {
        {"compile capability: feature backports", "implicit pooling and token messages"},
        {"compile capability: dequeue with selector", "advanced queuing"},
        {"compile capability: client interface features 1",
         "session state and application context sent back with replies"},
        {"compile capability: LOB features", "LOB sizes and encodings"},
        {"compile capability: call layer features 2", "a feature of newer servers (bit 0x04)"},
        {"compile capability: client interface features 2", "pooled server sessions"},
        {"compile capability: client interface features 3", "session state synchronisation"},
        {"compile capability: call layer features 3",
         "implicit result sets and related reply forms"},
        {"compile capability: session signature version", "session signatures"},
        {"compile capability: call layer features 4", "in-band notifications"},
        {"compile capability: LOB features 2", "more LOB features"},
        {"compile capability: call layer features 5",
         "vectors, tokens, pipelining and sessionless transactions"},
    };
    for (const auto& [field, feature] : clear)
        rules.push_back({field, Rule::OursClear, feature});
    // These eight are the difference between their 53 compile capabilities and our 45 (53 − 45 =
    // 8), so only their message holds them.
    for (const char* field :
         {"compile capability: feature backports 2", "compile capability 46",
          "compile capability 47", "compile capability 48", "compile capability 49",
          "compile capability 50", "compile capability 51", "compile capability: vector features"})
        rules.push_back({field, Rule::TheirsOnly, "past the 45 capabilities we send"});
    return rules;
}

// Which fields may differ, and why. Everything else must match byte for byte.
std::vector<MessageLayout> nodeLayoutTable() {
    // Both rules use the same field name but go to different rows. The reason text tells which of
    // their cursor closes a difference comes from.
    const FieldRule closeAtConnect{"piggyback *", Rule::TheirsOnly,
                                   "theirs closes the cursor of its time zone query here"};
    const FieldRule closeWithCommit{
        "piggyback *", Rule::TheirsOnly,
        "theirs closes a finished statement's cursor with the next call of any kind; we close it "
        "with the next execute, so at most the last one stays open between statements"};
    // Rows follow a session from connect to logoff. The time zone query row has no field rules,
    // only a reason. The close cursors row is found as a message starting with 0x11 that also
    // contains the delete text, because the close rides on the delete call. Commit, rollback and
    // logoff are matched after any piggybacked calls, since a close can ride in front of them.
    return {
        networkServicesRow(),
        protocolRow(),
        {"data types", startingWith(QByteArray::fromHex("02")), decodeDataTypes, dataTypeRules()},
        {"auth phase one", call(118), decodeLogon,
         joined({{kSequence},
                 identityRules(),
                 {kUserInFront,
                  {"logon mode", Rule::Masked,
                   "theirs adds 0x100 (a password follows) in this call too; we send 0x1, as "
                   "python3-oracledb 1.2.1 does, and both send 0x101 in phase two"},
                  {"output pairs pointer", Rule::Masked,
                   "theirs 0 in this call; we send 1, as python3-oracledb 1.2.1 does; the server "
                   "answers with its pairs either way"}}})},
        {"auth phase two", call(115), decodeLogon,
         joined({{kSequence},
                 proofRules(),
                 {kUserInFront,
                  {"pair count", Rule::Masked, "theirs sends one pair more: the one below"},
                  {"AUTH_ALTER_SESSION *", Rule::TheirsOnly,
                   "theirs sets the session time zone to its own offset; we keep the server's: the "
                   "tool's dates are texts and SYSDATE is the server's clock"}}})},
        {"time zone query",
         containing(QStringLiteral("DBTIMEZONE")),
         decodeExecute,
         {},
         "theirs asks the database's time zone at connect, for time zone values it may read; "
         "we read none"},
        {"execute query",
         containing(QString::fromUtf8(kQuery)),
         decodeExecute,
         {kSequence, kPrefetch, kStatementInFront, closeAtConnect}},
        {"fetch",
         call(5),
         decodeFetch,
         {kSequence,
          {"cursor", Rule::Masked,
           "numbered by the server: theirs' time zone query took the first"},
          {"rows", Rule::Masked,
           "rows per fetch: ours as many as fit its byte budget; theirs fills its array of 100 (98 "
           "after the 2 it "
           "prefetched)"}}},
        {"close cursors",
         [](const QByteArray& m) { return m.startsWith('\x11') && m.contains(kDelete); },
         decodeCloseCursors,
         {{"piggyback 1 sequence", Rule::Masked,
           "the sequence number of the call after it, less one (checked apart)"},
          {"piggyback 1 cursor 1", Rule::Masked,
           "the query's cursor, numbered by the server: theirs' time zone query took the "
           "first"},
          {"the call it rides on", Rule::Masked, "compared in its own row"}}},
        {"execute delete",
         containing(QString::fromUtf8(kDelete)),
         decodeExecute,
         {kSequence,
          kStatementInFront,
          {"piggyback *", Rule::Masked, "compared in the close cursors row"}}},
        {"commit", callAfterPiggybacks(14), decodeBareCall, {kSequence, closeWithCommit}},
        {"rollback", callAfterPiggybacks(15), decodeBareCall, {kSequence}},
        {"logoff", callAfterPiggybacks(9), decodeBareCall, {kSequence}},
    };
}

// Shared driver for this file's comparison tests. The table and the check decide what a test
// asserts beyond a match.
class NodePacketLayoutTest : public PacketLayoutTest {
protected:
    // Both captures against a server playing each field version the other client knows, and
    // with each verifier; every comparison is handed to `check`.
    void compareAll(const std::vector<MessageLayout>& table, const QStringList& insert,
                    const std::function<void(const Comparison&)>& check) {
        // Two field versions times two verifiers gives four pairs of captures for each call.
        for (const char* fieldVersion : {"13", "16"}) {
            for (const char* verifier : {"12c", "11g1"}) {
                SCOPED_TRACE(QStringLiteral("field version %1, verifier %2")
                                 .arg(QLatin1String(fieldVersion), QLatin1String(verifier))
                                 .toStdString());
                // Only the field version goes to the server as arguments. The verifier is handed
                // to each capture function on its own.
                const QStringList server{QStringLiteral("--field-version"),
                                         QLatin1String(fieldVersion)};
                // Their capture comes first, so a missing node or module skips the test before our
                // side runs. GTEST_SKIP returns from compareAll itself, so check is not called
                // after it.
                const QString theirs = captureTheirs(nodeClient(), verifier, server, insert);
                if (theirs.isEmpty())
                    GTEST_SKIP() << "node or its oracledb module (scripts/setup installs it into "
                                    "tests/support/node) is not installed";
                const QString ours = captureOurs(verifier, server, insert);
                const Comparison c = compareCaptures(ours, theirs, table);
                EXPECT_TRUE(c.differences.isEmpty())
                    << c.differences.join(QLatin1Char('\n')).toStdString();
                // Guards against a table whose matchers find nothing, where an empty difference
                // list would pass without any comparison made.
                EXPECT_GT(c.fieldsCompared, 100);
                // Each client's stray closes are listed; the two lists joined must be empty.
                EXPECT_EQ(closesOutOfSequence(ours) + closesOutOfSequence(theirs), QStringList());
                // Known faults are printed here and do not fail the test. Whether they are allowed
                // is left to check, and both tests require none.
                for (const QString& fault : c.knownFaults)
                    std::cout << "known fault: " << fault.toStdString() << "\n";
                check(c);
            }
        }
    }
};

// Runs with no insert and a table that has no insert row, so the login, query, delete, commit,
// rollback and logoff messages are compared.
TEST_F(NodePacketLayoutTest, EveryMessageOfLoginAndStatementsMatchesNpmOracledb) {
    compareAll(nodeLayoutTable(), {},
               [](const Comparison& c) { EXPECT_EQ(c.knownFaults, QStringList()); });
}

// The tool's INSERT with a long body. A bind declared longer than the server's longest
// string (4000 bytes here) is a long value to the server, which reads it after all the
// others: both send it last, and both declare a body that fits as the bytes it takes.
TEST_F(NodePacketLayoutTest, ALongBodyOfTheInsertIsSentAsNpmOracledbSendsIt) {
    // U+AC00 takes three bytes in UTF-8: 1200 × 3 = 3600 fits under the 4000-byte limit, 1500 × 3
    // = 4500 goes past it, so both sides of the limit are covered.
    for (const int characters : {1200, 1500}) {  // 3600 and 4500 bytes
        SCOPED_TRACE(characters);
        // The table is rebuilt on each pass so the insert row is pushed only once per table.
        std::vector<MessageLayout> table = nodeLayoutTable();
        table.push_back(
            {"execute insert",
             containing(QString::fromUtf8(kInsert)),
             decodeExecute,
             {kSequence,
              kStatementInFront,
              {"piggyback *", Rule::Masked,
               "closes the delete's cursor, numbered by the server (one apart, see fetch)"}}});
        // The statement first, then bind names each followed by its value; the seventh entry is
        // the long body.
        const QStringList insert{QString::fromUtf8(kInsert),         QStringLiteral("공지번호"),
                                 QStringLiteral("00000300"),         QStringLiteral("제목"),
                                 QStringLiteral("긴 공지"),          QStringLiteral("내용"),
                                 QString(characters, QChar(0xAC00)), QStringLiteral("시작일"),
                                 QStringLiteral("20261216"),         QStringLiteral("종료일"),
                                 QStringLiteral("20261231")};
        // A skip inside compareAll ends only that call, so with node missing the loop tries the
        // second length and skips again.
        compareAll(table, insert,
                   [](const Comparison& c) { EXPECT_EQ(c.knownFaults, QStringList()); });
    }
}

// The decoders read a name or statement with or without its length in front, and name each
// logon pair by its key, in the order of the keys, so one client's extra pair or other
// order does not shift the rest.
TEST_F(NodePacketLayoutTest, TheDecodersReadBothFormsOfTextAndNameLogonPairsByKey) {
    // Header, user pointer, user length 2, mode, pairs pointer, 2 pairs, two pointers.
    const QByteArray head = QByteArray::fromHex(
        "0376020101020101010102"
        "0101");
    // Builds one logon pair as the decoder expects it: 0x01, the key's length twice, the key,
    // 0x01, the value's length twice, the value, then 0x00. For example, pair("AKEY", "a") gives
    // 01 04 04 AKEY 01 01 01 a 00.
    auto pair = [](const char* key, const char* value) {
        const QByteArray k(key);
        const QByteArray v(value);
        return QByteArray::fromHex("01") + char(k.size()) + char(k.size()) + k +
               QByteArray::fromHex("01") + char(v.size()) + char(v.size()) + v +
               QByteArray::fromHex("00");
    };
    // BKEY before AKEY here, and the other way round below, so the two cases differ in pair order
    // as well as in the user form.
    const QByteArray pairs = pair("BKEY", "b") + pair("AKEY", "a");
    const QByteArray swapped = pair("AKEY", "a") + pair("BKEY", "b");
    struct Case {
        QByteArray message;
        bool lengthInFront;
    };
    // The first message sends the user bare; the second puts the length 0x02 in front of it.
    const Case cases[] = {
        {head + "ab" + pairs, false},
        {head + "\x02" + "ab" + swapped, true},
    };
    QStringList firstNames;
    for (const Case& test : cases) {
        FieldReader r(test.message);
        decodeLogon(r);
        QStringList names;
        QMap<QString, QByteArray> f;
        for (const Field& field : r.fields) {
            f.insert(field.name, field.bytes);
            // Left out so that the two cases, which differ only by this field, yield the same name
            // list.
            if (field.name != QLatin1String("user length in front"))
                names << field.name;
        }
        EXPECT_EQ(f.value(QStringLiteral("user")), QByteArray("ab"));
        EXPECT_EQ(f.contains(QStringLiteral("user length in front")), test.lengthInFront);
        // A key field holds its length byte followed by the text.
        EXPECT_EQ(f.value(QStringLiteral("AKEY key")), QByteArray("\x04"
                                                                  "AKEY"));
        EXPECT_EQ(f.value(QStringLiteral("BKEY value")), QByteArray("\x01"
                                                                    "b"));
        EXPECT_FALSE(f.contains(QStringLiteral("trailing bytes")));
        // The first case's names become the reference, and the second must match them exactly,
        // order included.
        if (firstNames.isEmpty())
            firstNames = names;
        EXPECT_EQ(names, firstNames);
    }
    // AKEY's last field is directly followed by BKEY's first, even though the first case sends
    // BKEY first, so pairs are named in key order with no gap between them.
    EXPECT_EQ(firstNames.indexOf(QStringLiteral("AKEY flags")) + 1,
              firstNames.indexOf(QStringLiteral("BKEY key length")));
    // A close-cursors call riding on a commit is found as the commit.
    const QByteArray commit = QByteArray::fromHex("1169040101010103030e05");
    // The call behind the piggyback is a commit (14): only the matcher that looks past piggybacks
    // finds it, and a rollback (15) matcher does not.
    EXPECT_TRUE(callAfterPiggybacks(14)(commit));
    EXPECT_FALSE(call(14)(commit));
    EXPECT_FALSE(callAfterPiggybacks(15)(commit));
    // The bare-call decoder also reads past the piggyback, so the sequence it returns is that of
    // the commit.
    EXPECT_EQ(fieldsOf(commit, decodeBareCall).value(QStringLiteral("sequence")),
              QByteArray::fromHex("05"));
}

}  // namespace
