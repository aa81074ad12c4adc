#pragma once

#include <QString>
#include <QStringList>

// Names of the placeholders of a statement (":name"), each once, in order of first
// appearance; names that differ only in case count as one. Colons inside quoted text,
// quoted identifiers and comments are not placeholders.
QStringList parsePlaceholders(const QString& sql);
