// Any bytes: the reader either refuses them with ControlFileError or returns a manifest
// that the writer reproduces and the reader reads back the same.
#include <cstdlib>

#include "platform/webupdate/ControlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    UpdateManifest m;
    try {
        m = parseControlFile(input);
    } catch (const ControlFileError&) {
        return 0;
    }
    const QByteArray text = formatControlFile(m);
    if (formatControlFile(parseControlFile(text)) != text) {
        abort();
    }
    qint64 total = 0;
    for (const UpdateFile& f : m.files) {
        if (f.sha256.size() != 32 || f.size < 0 || f.size > kMaxUpdateFileBytes ||
            f.name.contains('/') || f.name.contains('\\') || f.targetDir.startsWith('/')) {
            abort();
        }
        total += f.size;
    }
    if (total > kMaxUpdateTotalBytes || m.files.size() > kMaxUpdateFiles) {
        abort();
    }
    return 0;
}
