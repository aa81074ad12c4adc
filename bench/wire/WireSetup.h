#pragma once

#include <QString>

#include "ScriptedServer.h"

namespace wirebench {

constexpr int kNotices = 100000;
constexpr int kStores = 10000;

// A database file with the tool's tables, kNotices notices and kStores stores.
void fillDatabase(const QString& path);

using benchdata::ScriptedServer;

}  // namespace wirebench
