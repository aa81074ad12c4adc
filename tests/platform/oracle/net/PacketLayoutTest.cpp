/*
 * Lays our driver's messages beside python3-oracledb's for one login and a few statements, using
 * the rule table from layoutTable() and the comparison in compareCaptures. The first test captures
 * both clients once for each of two password verifiers, then requires four things: no unexplained
 * difference, more than 100 byte-for-byte equal fields, and every piggybacked close in sequence in
 * both captures; it also prints the known faults. The second test feeds compareCaptures two small
 * hand-written hex captures and pins down its exact list of differences, its equal-field count and
 * its known faults, so that the comparison itself is under test.
 */
#include <QDir>
#include <QFile>
#include <iostream>

#include "PacketLayout.h"

// Our messages laid beside Debian's python3-oracledb (thin mode), which sends the user
// name and the statement text bare, as we do.
namespace {

// Which fields may differ, and why. Everything else must match byte for byte.
std::vector<MessageLayout> layoutTable() {
    // The trailing '*' makes this rule a prefix, so it covers every field whose name begins with
    // "piggyback ", whatever number of piggybacked calls the execute carries.
    const FieldRule noPiggyback{"piggyback *", Rule::Masked, "compared in the close cursors row"};
    const FieldRule bufferSize{"bind 1 buffer size", Rule::Masked,
                               "room for the value: theirs 4 bytes a character; ours its UTF-8 "
                               "bytes, as npm oracledb declares it, so a value that fits in 4000 "
                               "bytes is never taken for a long one"};
    // The rows start with the two rows that every table shares; each later row is found in a
    // capture by its matcher: a leading byte, a call's function code, or the statement text the
    // message contains.
    return {
        networkServicesRow(),
        protocolRow(),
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
        {"auth phase one", call(118), decodeLogon, joined({{kSequence}, identityRules()})},
        {"auth phase two", call(115), decodeLogon, joined({{kSequence}, proofRules()})},
        {"execute query",
         containing(QString::fromUtf8(kQuery)),
         decodeExecute,
         {kSequence, kPrefetch, noPiggyback, bufferSize}},
        {"fetch",
         call(5),
         decodeFetch,
         {kSequence,
          {"rows", Rule::Masked,
           "rows per fetch: ours as many as fit its byte budget, theirs 100, its array "
           "size"}}},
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
         {kSequence, kPrefetch, noPiggyback, bufferSize}},
        {"commit", call(14), decodeBareCall, {kSequence}},
        {"rollback", call(15), decodeBareCall, {kSequence}},
        {"logoff", call(9), decodeBareCall, {kSequence}},
    };
}

// Both captures are taken fresh for each verifier the scripted server plays, so the login rows are
// checked against each kind of password proof.
TEST_F(PacketLayoutTest, EveryMessageOfLoginAndStatementsMatchesTheIndependentClient) {
    for (const char* verifier : {"12c", "11g1"}) {
        SCOPED_TRACE(verifier);
        // The other client's capture is taken first, so that when it is not installed the whole
        // test skips before our own capture is made.
        const QString theirs = captureTheirs(pythonClient(), verifier);
        if (theirs.isEmpty())
            GTEST_SKIP() << "python3-oracledb is not installed";
        const QString ours = captureOurs(verifier);
        const Comparison c = compareCaptures(ours, theirs, layoutTable());
        EXPECT_TRUE(c.differences.isEmpty()) << c.differences.join(QLatin1Char('\n')).toStdString();
        // A floor on equal fields: if both captures were empty, or every row failed to match, the
        // difference list could be empty with nothing compared.
        EXPECT_GT(c.fieldsCompared, 100);
        for (const QString& fault : c.knownFaults)
            std::cout << "known fault: " << fault.toStdString() << "\n";
        // The two lists are joined and required to be empty, so an out-of-sequence close in either
        // capture fails the test and is shown.
        EXPECT_EQ(closesOutOfSequence(ours) + closesOutOfSequence(theirs), QStringList());
    }
}

// The comparison itself, on two small hand-made captures: masked fields pass, anything
// else that differs is named with both values.
TEST_F(PacketLayoutTest, TheComparisonNamesEveryUnmaskedDifferenceAndNothingElse) {
    // Writes one hex message a line with a final newline, the capture format the comparison reads;
    // the returned path is handed to compareCaptures.
    auto write = [this](const char* name, const QStringList& hexLines) {
        const QString path = dir_ + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hexLines.join(QLatin1Char('\n')).toLatin1() + '\n');
        return path;
    };
    // Three compile capabilities: the second must be clear in ours, the third is a known fault.
    auto types = [](const char* caps) {
        // A data-types message with fixed bytes around the three compile-capability bytes passed
        // in, so the two captures differ only where a test case wants them to.
        return QStringLiteral("02690369030103") + QLatin1String(caps) + QStringLiteral("0102");
    };
    // Ours holds five messages: a network services message that only the other client should send,
    // protocol negotiation naming "notices", data types declaring types 1 and 2 (its type 2
    // differs from theirs) with capabilities 06 01 07, commit, and logoff with a trailing ff.
    const QString ours = write(
        "ours.hex", {QStringLiteral("deadbeef0000"),
                     QStringLiteral("010600") + QString::fromLatin1(QByteArray("notices").toHex()) +
                         QStringLiteral("00"),
                     types("060107") + QStringLiteral("0001000100010000"
                                                      "0002000200010000"
                                                      "0000"),
                     QStringLiteral("030e05"), QStringLiteral("030906ff")});
    // Theirs names another driver, sets capabilities 06 00 08, declares types 1 to 3, and uses
    // another commit sequence (09 against 05, masked by kSequence); it also carries an extra
    // message, 03 99 01, that matches no row. The spaces only set the differing bytes apart and
    // are removed.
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
    // Each row exercises one rule kind: a message only they send, a masked field, OursSubset with
    // a minimum of 2, OursClear, KnownFault, kSequence, and TheirsOnly.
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
    // Capability 1 fails OursClear because ours is 01. Type 2 is compared byte for byte and
    // differs. Only type 1 of ours is among theirs, one short of 2. The logoff's trailing ff is a
    // field we must not send.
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
    // Capability 2 (07 against 08) appears only here, not among the differences, because its rule
    // is KnownFault.
    EXPECT_EQ(c.knownFaults, QStringList{QStringLiteral("data types: compile capability 2: ours "
                                                        "[07] theirs [08]; ours is wrong")});
}

}  // namespace
