/*
 * Fills a benchmark database with the wire benchmark's notice and store counts.
 */
#include "WireSetup.h"

#include "BenchData.h"

namespace wirebench {

void fillDatabase(const QString& path) {
    benchdata::fillDatabase(path, kNotices, kStores, 0);
}

}  // namespace wirebench
