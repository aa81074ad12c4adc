#pragma once

#include <QStringList>

namespace update {

// The update check's one statement, the update source rows, line by line as the window adds
// it to its query (blanks included). Tests run this very text.
inline QStringList updateSourceStatement() {
    return {QStringLiteral(" SELECT  코드,코드명     "),
            QStringLiteral(" FROM   공통기초코드       "), QStringLiteral(" WHERE   구분 = 'FT' ")};
}

}  // namespace update
