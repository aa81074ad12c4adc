// NUMBER and DATE values as the server sends them, read as text.
//
// Input: [0 for a number, 1 for a date] [value bytes].
// Run: fuzz_ora_values -max_total_time=300 <work corpus> fuzz/oracle_net/corpus/values
#include <QRegularExpression>
#include <cstdint>

#include "FuzzInput.h"
#include "platform/oracle/driver/OraError.h"
#include "platform/oracle/net/OraValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fuzzinput;
    if (size < 1)
        return 0;
    const QByteArray value = bytes(data + 1, size - 1);
    try {
        if (data[0] & 1) {
            const QString text = oraDateText(value);
            check(text.size() >= 19);
        } else {
            const QString text = oraNumberText(value);
            // Plain decimal: an optional minus, digits, at most one point.
            static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
            check(value.isEmpty() ? text.isEmpty() : decimal.match(text).hasMatch());
        }
    } catch (const EOraError&) {
    }
    return 0;
}
