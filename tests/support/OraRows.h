#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/oracle/driver/Driver.h"

// What a query reads on a connection, one line per row with its columns joined by "|" and a
// NULL written as `nullText`; *held gets the most rows the cursor held at once.
inline QStringList oraRows(OraConnection& connection, const QString& sql,
                           const QString& nullText = QString(), std::size_t* held = nullptr,
                           const std::vector<OraBind>& binds = {}) {
    auto cursor = connection.execute(sql, binds, false);
    QStringList out;
    std::size_t most = 0;
    while (cursor->fetch()) {
        most = std::max(most, cursor->rowsBuffered());
        QStringList row;
        for (int c = 0; c < cursor->columnCount(); ++c)
            row << (cursor->isNull(c) ? nullText : cursor->text(c));
        out << row.join(QLatin1Char('|'));
    }
    if (held)
        *held = most;
    return out;
}
