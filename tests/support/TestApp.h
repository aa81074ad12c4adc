#pragma once

#include <QString>
#include <memory>
#include <ostream>

#include "support/ScriptedAnswerer.h"

// The one scripted answerer installed on the test process's TApplication.
ScriptedAnswerer& answerer();

// A fresh empty folder under the build tree for one test; removed by the caller's fixture
// or left for inspection when NOTICES_KEEP_TEMP is set.
QString makeTempDir(const QString& name);

// The test authority's certificates (ca.pem, good.pem/.key and the bad ones) made in `dir`
// by make_test_certs.py: empty when made, else the script's error.
QString makeTestCerts(const QString& dir);

// Where tests write files a reviewer may want to look at (screenshots).
QString artifactDir();

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
