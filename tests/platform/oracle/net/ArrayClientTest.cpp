#include <gtest/gtest.h>

#include <QFile>

#include "ArrayFixture.h"
#include "IndependentClients.h"
#include "PacketLayout.h"
#include "WireOptions.h"
#include "platform/oracle/net/OraWireSession.h"

// Array execution against the independent thin clients' executemany, through the scripted
// server: each reads back exactly what our array insert wrote, we read back exactly what
// theirs wrote, a failing row of theirs leaves nothing after the rollback, and our execute
// call is laid field by field beside theirs for the same rows.
namespace {

// An array execute call cut into fields: decodeExecute takes the call and the first row;
// every further row follows the same way.
QMap<QString, QByteArray> arrayFields(const QByteArray& message, int binds) {
    QMap<QString, QByteArray> fields = fieldsOf(message, decodeExecute);
    FieldReader rows(fields.take(QStringLiteral("trailing bytes")));
    for (int row = 2; rows.remaining() > 0; ++row) {
        const QString r = numbered("row", row - 1) + QLatin1Char(' ');
        rows.u1(r + QStringLiteral("data message"));
        for (int b = 0; b < binds; ++b)
            rows.bytesWithLength(r + numbered("bind", b) + QStringLiteral(" value"));
    }
    rows.rest();
    for (const Field& f : rows.fields)
        fields.insert(f.name, f.bytes);
    return fields;
}

QList<QByteArray> insertCalls(const QString& capture) {
    QList<QByteArray> out;
    const QByteArray marker = QStringLiteral("INSERT INTO 배열").toUtf8().toHex();
    for (const QByteArray& line : readCapture(capture)) {
        if (line.toHex().contains(marker))
            out << line;
    }
    return out;
}

// What a client script prints for rows: columns joined with "|", NULL empty, rows with " / ".
QString printed(const std::vector<ArrayRow>& rows) {
    QStringList out;
    for (const ArrayRow& r : rows)
        out << QStringList{r.no, r.store, r.notice}.join(QLatin1Char('|'));
    return out.join(QStringLiteral(" / "));
}

class ArrayClients : public ArrayFixture {};

TEST_F(ArrayClients, EachReadsBackOurArrayAndWeReadBackTheirs) {
    startServer();
    QStringList missing;
    for (const IndependentClient* client : independentClients()) {
        SCOPED_TRACE(client->name);
        embeddedExec(QStringLiteral("DELETE FROM 배열"));
        QFile::remove(capture_);
        const std::vector<ArrayRow> ours = scriptRows(1, 300);
        const std::vector<ArrayRow> theirs = scriptRows(1001, 300);
        {
            OraWireSession session;
            session.open(optionsFor(server_->port()), QStringLiteral("scott"), "tiger");
            // Their rows first, taken back: our call to lay beside theirs.
            session.executeArray(QString::fromUtf8(kArrayInsert), columnsOf(theirs), 300);
            session.rollback();
            EXPECT_EQ(session.executeArray(QString::fromUtf8(kArrayInsert), columnsOf(ours), 300),
                      300u);
            session.commit();
        }
        const QStringList output = runIndependentClient(
            *client, "oracledb_executemany",
            {QString::number(server_->port()), QStringLiteral("1001"), QStringLiteral("300")});
        if (output.value(0) == QLatin1String("NO-CLIENT")) {
            missing << QLatin1String(client->name);
            continue;
        }
        EXPECT_EQ(
            output,
            (QStringList{QStringLiteral("read ") + printed(ours), QStringLiteral("inserted 300"),
                         QStringLiteral("refused ORA-00001"), QStringLiteral("count 600")}));

        std::vector<ArrayRow> all = ours;
        all.insert(all.end(), theirs.begin(), theirs.end());
        OraWireSession session;
        session.open(optionsFor(server_->port()), QStringLiteral("scott"), "tiger");
        const OraWireResult read = session.execute(QString::fromUtf8(kArraySelect), {});
        QStringList wireRows;
        for (const auto& row : read.rows) {
            QStringList cells;
            for (const OraWireValue& v : row)
                cells << v.value_or(QStringLiteral("<null>"));
            wireRows << cells.join(QLatin1Char('|'));
        }
        EXPECT_EQ(wireRows, shown(all));
        EXPECT_EQ(embeddedRows(QString::fromUtf8(kArraySelect)), shown(all));

        // Their executemany and our array call for the same 300 rows, field by field: one
        // execute call each, with the execution count, the bind declarations and every row.
        const QList<QByteArray> calls = insertCalls(capture_);
        ASSERT_GE(calls.size(), 3);
        QMap<QString, QByteArray> mine = arrayFields(calls[0], 3);
        QMap<QString, QByteArray> other = arrayFields(calls[2], 3);
        EXPECT_EQ(other.value(QStringLiteral("options array entry 2")), QByteArray("\x02\x01\x2c"));
        EXPECT_EQ(other.value(QStringLiteral("row 300 bind 1 value")),
                  QByteArray("\x06") + "001300");
        for (auto* fields : {&mine, &other}) {
            fields->remove(QStringLiteral("sequence"));
            // The room each bind declares: theirs from the client's own sizing, ours the
            // longest value's UTF-8 bytes.
            for (int b = 1; b <= 3; ++b)
                fields->remove(QStringLiteral("bind %1 buffer size").arg(b));
        }
        // npm oracledb puts the text's length in front of it; we send it bare, as
        // python3-oracledb 1.2.1 does.
        other.remove(QStringLiteral("statement text length in front"));
        EXPECT_GE(mine.size(), 3 * 300);
        EXPECT_EQ(mine, other);
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
