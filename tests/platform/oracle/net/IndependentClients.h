#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The independent Oracle thin clients the tests put in front of our code and the scripted
// server: Debian's python3-oracledb and npm oracledb (installed by scripts/setup into
// tests/support/node). Each runs a script of this folder, named without its extension.
struct IndependentClient {
    const char* name;
    QString program;    // empty when the runtime is missing
    QString extension;  // of its scripts
    // Python 1.2.1 predates the two end-of-call fields of field version 20.1, so it is
    // only put in front of a server that plays 19c.
    bool knowsFieldVersion20_1;
};

const IndependentClient& pythonClient();
const IndependentClient& nodeClient();
std::vector<const IndependentClient*> independentClients();

// The script's standard output, one trimmed line per entry; {"NO-CLIENT"} when the client
// or its runtime is not installed.
QStringList runIndependentClient(const IndependentClient& client, const char* script,
                                 const QStringList& args);
// The same with more environment variables, as "NAME=value".
QStringList runIndependentClient(const IndependentClient& client, const char* script,
                                 const QStringList& args, const QStringList& environment);
bool isInstalled(const IndependentClient& client);
