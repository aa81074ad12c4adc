#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Strings.h"
#include "platform/oracle/OraSession.h"
#include "platform/oracle/driver/Driver.h"
#include "platform/oracle/driver/OraError.h"

class TOraQuery;

// One column of an open query, read on the current row.
class TOraField {
public:
    // The value as text; empty for NULL and when the query stands on no row.
    QString AsString() const;
    bool IsNull() const;
    const QString& FieldName() const { return name_; }

private:
    friend class TOraQuery;
    TOraField(const TOraQuery* query, int column, QString name)
        : query_(query), column_(column), name_(std::move(name)) {}
    const TOraQuery* query_;
    int column_;
    QString name_;
};

// A placeholder's value. Always bound as text; an empty text binds as NULL, the way the
// server stores an empty string.
class TOraParam {
public:
    QString AsString;

    // Array execution (TOraQuery::SetArrayLength): the value for one row, counted from 0.
    // Raises EDatabaseError for a row outside the array.
    void SetItemAsString(int row, const QString& value);
    QString ItemAsString(int row) const;

private:
    friend class TOraQuery;
    std::size_t item(int row) const;             // the row's index, or EDatabaseError
    std::vector<std::optional<QString>> items_;  // empty text kept as NULL
};

// A statement with its result rows. SQL holds the statement as lines; changing it makes the
// next Open, Execute or ParamByName parse the text again (parameters start empty then).
class TOraQuery : public QObject {
    Q_OBJECT
public:
    explicit TOraQuery(QObject* owner = nullptr);
    ~TOraQuery() override;

    TOraSession* Session = nullptr;  // null: the default session
    TStrings SQL;
    bool AutoCommit = true;

    // Runs the statement (connecting the session first when needed) and stands on the
    // first row. Does nothing when already active.
    void Open();
    void Close();
    // Runs the statement; a statement that returns rows stays open like Open. With an array
    // length set, runs it once per row instead (see SetArrayLength).
    void Execute();

    // Array execution: one writing statement for many rows in one execution, which over the
    // network is one round trip instead of one per row (a few for very long lists).
    // SetArrayLength(n), n > 0, gives every parameter n rows, all empty (NULL); fill them with
    // ParamByName(name).SetItemAsString(row, text), rows 0 to n - 1; Execute then runs the
    // statement for row 0, 1, ... n - 1 in that order, each parameter taking its row's item
    // (AsString is not used), and RowsAffected counts the rows of all of them. When any row
    // fails, Execute raises that row's EOraError and the caller rolls back: rows before it
    // may still be pending in the transaction. The rows serve that one Execute: after it,
    // failed or not, the array length is 0 again (the default: run once with AsString), as
    // it is after SQL changes. For example, one target row per listed store:
    //
    //     setStatement(OraQuery1, kInsertTargetSql);
    //     OraQuery1->SetArrayLength(stores.size());
    //     TOraParam& code = OraQuery1->ParamByName(QStringLiteral("매장코드"));
    //     TOraParam& no = OraQuery1->ParamByName(QStringLiteral("공지번호"));
    //     for (int i = 0; i < stores.size(); ++i) {
    //         code.SetItemAsString(i, stores[i]);
    //         no.SetItemAsString(i, number);
    //     }
    //     OraQuery1->Execute();  // raises on the first failing row; then Rollback
    void SetArrayLength(int rows);
    int ArrayLength();
    bool Active() const { return cursor_ != nullptr; }

    bool Eof() const { return !onRow_; }
    void Next();
    // Rows fetched so far.
    int RecordCount() const { return recordCount_; }
    // Rows changed by the last Execute.
    int RowsAffected() const { return rowsAffected_; }

    // Column name or alias as written in the select list, ignoring case. Raises
    // EDatabaseError when the open query has no such column.
    const TOraField& FieldByName(const QString& name);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TOraField& Fields(int index) const { return fields_.at(index); }

    // A placeholder of the statement (":name", Korean names included), ignoring case.
    // Raises EDatabaseError when the statement has no such placeholder.
    TOraParam& ParamByName(const QString& name);
    int ParamCount();
    QString ParamName(int index);

signals:
    // Emitted as Execute starts, before the statement reaches the server: lets a tracer or a
    // test see (and step in at) each writing statement.
    void beforeExecute();

private:
    friend class TOraField;
    friend class TOraSession;
    TOraSession& session() const;
    void parseIfChanged();
    void run(bool forOpen);
    void releaseCursor();

    QStringList parsedLines_;
    bool parsed_ = false;
    QString text_;
    QStringList paramNames_;
    std::vector<TOraParam> params_;
    std::vector<OraBind> binds_;
    int arrayLength_ = 0;

    std::unique_ptr<OraCursor> cursor_;
    OraConnection* cursorConnection_ = nullptr;  // the connection cursor_ reads from
    QPointer<TOraSession> activeSession_;
    std::vector<TOraField> fields_;
    bool onRow_ = false;
    int recordCount_ = 0;
    int rowsAffected_ = 0;
};
