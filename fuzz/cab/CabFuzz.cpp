// Feeds arbitrary bytes to TCABFile as an archive and unpacks it into a scratch folder.
// Run: fuzz_cab -max_total_time=300 <work corpus> fuzz/cab/corpus
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/webupdate/CABFile.h"

namespace {

// Never destroyed, so the exit handler can still read it.
const QString* g_root = nullptr;

QString scratchRoot() {
    if (!g_root) {
        const QString base =
            QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        g_root = new QString(
            base + QStringLiteral("/fuzz-cab-%1").arg(QCoreApplication::applicationPid()));
        QDir().mkpath(*g_root);
        std::atexit([] { QDir(*g_root).removeRecursively(); });
    }
    return *g_root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString root = scratchRoot();
    const QString archive = root + QStringLiteral("/in.cab");
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    TCABFile cab;
    cab.CABFile = archive;
    cab.TargetPath = root + QStringLiteral("/out");
    cab.MaxEntries = 64;
    cab.MaxUnpackedSize = 8 << 20;
    const bool ok = cab.ExtractAll();
    // Whatever happened, nothing may land outside the target folder.
    const QStringList stray =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : stray) {
        if (name != QLatin1String("in.cab") && name != QLatin1String("out"))
            __builtin_trap();
    }
    // Success or failure, no temporary file is left behind.
    QDirIterator it(cab.TargetPath, QStringList{QStringLiteral(".cab-*")},
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    if (it.hasNext())
        __builtin_trap();
    (void)ok;
    QDir(cab.TargetPath).removeRecursively();
    return 0;
}
