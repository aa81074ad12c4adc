#pragma once

#include <QString>
#include <QStringList>

// The update window's statements, exactly as it runs them, line by line as its query gets
// them. Tests take them from here, so a changed statement is tested as it stands.
namespace UpdateSql {

// The update source rows: code and location text of every row of group FT.
inline const QStringList SourceRows = {QStringLiteral(" SELECT  코드,코드명     "),
                                       QStringLiteral(" FROM   공통기초코드       "),
                                       QStringLiteral(" WHERE   구분 = 'FT' ")};

}  // namespace UpdateSql
