/*
 * Tests TCABFile::ExtractAll against cabinets that CabFixtures builds either with libgcab or byte
 * by byte, comparing the whole target folder afterwards with an expected map from relative path to
 * contents. A parameterised table covers good archives, name decoding, replacement of existing
 * files, and each refused case, where part of LastError must match. Separate tests cover stored
 * timestamps, entry and size limits, creating missing target folders, rerunning over its own
 * output, a missing archive, and a folder standing where a file must go. Each test works in its
 * own folder from makeTempDir and removes it at the end.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <map>

#include "CabFixtures.h"
#include "platform/webupdate/CABFile.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

using CabFixtures::Compression;
using CabFixtures::Item;
using Tree = std::map<QString, QByteArray>;

namespace {

// Builds deterministic bytes from a linear congruential step seeded by seed, alternating 4096-byte
// runs of the repeating alphabet with generator output, so the same seed always gives the same
// content; kNested and nestedTree both call it with seed 7 and must stay equal.
std::string pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Half predictable, half noisy, so MSZIP has real work on both kinds of data.
        out[i] = (i / 4096) % 2 ? static_cast<char>(x >> 16) : static_cast<char>('a' + i % 26);
    }
    return out;
}

// Every file below a folder, hidden ones included, so a stray temporary file shows.
Tree readTree(const QString& root) {
    Tree tree;
    // Lists files only, without Dirs, so empty folders never show in the tree and only files are
    // compared.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        // Keys are relative paths with '/' separators, which is why nestedTree uses '/' where
        // kNested uses '\'.
        tree[QDir(root).relativeFilePath(path)] = f.readAll();
    }
    return tree;
}

// Passes the length explicitly so zero bytes inside pattern data are kept.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Archive input: stored names with '\' between folders, a 100000-byte file that fills more than
// one 32768-byte data block in handArchive, and an empty file.
const std::vector<Item> kNested = {
    {"top.txt", "top level\r\n"},
    {"sub\\inner.txt", "one folder down"},
    {"sub\\deeper\\x.bin", pattern(100000, 7)},
    {"empty.dat", ""},
};

// What extracting kNested must leave behind: the same contents under '/' paths.
Tree nestedTree() {
    return {{"top.txt", "top level\r\n"},
            {"sub/inner.txt", "one folder down"},
            {"sub/deeper/x.bin", bytes(pattern(100000, 7))},
            {"empty.dat", ""}};
}

// Keeps the leading fraction keep of the archive; for example, 0.6 of a 1000-byte archive keeps
// bytes 0 to 599.
std::string truncated(const std::string& archive, double keep) {
    return archive.substr(0, static_cast<size_t>(archive.size() * keep));
}

struct ExtractCase {
    const char* label;
    // A function, so the archive is built only when the test runs it.
    std::function<std::string()> archive;
    Tree before;  // files already in the target folder
    bool ok;
    Tree after;       // the whole target folder afterwards
    const char* why;  // part of LastError on failure
};

// Lets gtest print the label for a parameter instead of a dump of its bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) {
    *os << c.label;
}

const ExtractCase kCases[] = {
    {"NestedFoldersMszip",
     [] { return CabFixtures::gcabArchive(kNested, Compression::MSZIP); },
     {},
     true,
     nestedTree(),
     ""},
    {"NestedFoldersStored",
     [] { return CabFixtures::gcabArchive(kNested, Compression::None); },
     {},
     true,
     nestedTree(),
     ""},
    {"HandBuiltStored",
     [] { return CabFixtures::handArchive(kNested); },
     {},
     true,
     nestedTree(),
     ""},
    {"KoreanNamesFlaggedUtf8",
     [] {
         // Attribute 0x80 flags the stored name as UTF-8; the expected path uses '/' in place of
         // '\'.
         return CabFixtures::gcabArchive({{"공지\\안내문.txt", "notice", {}, 0x80}},
                                         Compression::MSZIP);
     },
     {},
     true,
     {{QString::fromUtf8("공지/안내문.txt"), "notice"}},
     ""},
    {"KoreanNamesLegacyCodePage",
     [] {
         // The same kind of name stored as legacy code-page bytes without the 0x80 flag, so the
         // extractor must decode it that way to reach the expected name.
         return CabFixtures::handArchive({{"\xb0\xf8\xc1\xf6\\\x81\x41.txt", "cp949"}});
     },
     {},
     true,
     {{QString::fromUtf8("공지/갂.txt"), "cp949"}},
     ""},
    {"ExistingFilesReplacedOthersKept",
     [] { return CabFixtures::gcabArchive(kNested, Compression::MSZIP); },
     {{"sub/inner.txt", "old contents, longer than the new ones"}, {"keep.txt", "mine"}},
     true,
     [] {
         // Expected tree built by an immediately invoked lambda: the archive's files plus
         // keep.txt, which extraction must leave alone. The longer old contents of sub/inner.txt
         // must be replaced completely, with no tail left over.
         Tree t = nestedTree();
         t["keep.txt"] = "mine";
         return t;
     }(),
     ""},
    {"TruncatedArchiveWritesNothing",
     [] { return truncated(CabFixtures::gcabArchive(kNested, Compression::MSZIP), 0.6); },
     {{"sub/inner.txt", "old"}},
     false,
     {{"sub/inner.txt", "old"}},
     "cannot unpack"},
    {"TruncatedHeader",
     [] { return CabFixtures::gcabArchive(kNested, Compression::MSZIP).substr(0, 20); },
     {},
     false,
     {},
     "cannot open"},
    {"NotACabinet",
     [] { return std::string("PK\x03\x04 this is a zip archive, certainly not a cabinet"); },
     {},
     false,
     {},
     "not a cabinet"},
    {"EmptyFile", [] { return std::string(); }, {}, false, {}, "cannot open"},
    {"ParentStepRefused",
     [] {
         // good.txt comes first, yet the expected folder is empty: one refused name stops the
         // whole extraction before any file is written.
         return CabFixtures::gcabArchive({{"good.txt", "g"}, {"..\\evil.txt", "e"}},
                                         Compression::MSZIP);
     },
     {},
     false,
     {},
     "unsafe name"},
    {"ParentStepDeepRefused",
     [] {
         // The first step "sub\.." stays inside the target; the second ".." climbs out of it.
         return CabFixtures::handArchive({{"sub\\..\\..\\evil.txt", "e"}, {"good.txt", "g"}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"AbsolutePathRefused",
     [] {
         return CabFixtures::handArchive({{"good.txt", "g"}, {"\\abs.txt", "e"}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"SlashAbsolutePathRefused",
     [] {
         // A '/'-rooted name is refused as well as a '\'-rooted one.
         return CabFixtures::handArchive({{"/tmp/abs.txt", "e"}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"DriveLetterRefused",
     [] {
         return CabFixtures::handArchive({{"C:\\x.txt", "e"}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"ControlCharacterRefused",
     [] {
         return CabFixtures::handArchive({{"a\x01.txt", "e"}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"DeviceNameRefused",
     [] {
         // A device name is refused even inside a subfolder and with an extension.
         return CabFixtures::handArchive({{"good.txt", "g"}, {"sub\\COM1.log", "e"}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"BadUtf8Refused",
     [] {
         // Flagged as UTF-8 but not valid UTF-8.
         return CabFixtures::handArchive({{"bad\xc3(.txt", "e", {}, 0x80}});
     },
     {},
     false,
     {},
     "unsafe name"},
    {"CaseDuplicateRefused",
     [] {
         // The two names differ only in case, so on a case-insensitive file system they would be
         // one file.
         return CabFixtures::gcabArchive({{"App.ini", "1"}, {"APP.INI", "2"}}, Compression::MSZIP);
     },
     {},
     false,
     {},
     "clashes"},
    {"FileAndFolderClashRefused",
     [] {
         // The file "data" and the folder "Data" would clash on a case-insensitive file system.
         return CabFixtures::handArchive({{"data", "1"}, {"Data\\x", "2"}});
     },
     {},
     false,
     {},
     "clashes"},
    {"NextCabinetRefused",
     [] {
         // Header flag 2 marks a following cabinet, and flag 1 in the next case a previous one.
         return CabFixtures::handArchive({{"a", "1"}}, {2});
     },
     {},
     false,
     {},
     "multi-part"},
    {"PreviousCabinetRefused",
     [] {
         return CabFixtures::handArchive({{"a", "1"}}, {1});
     },
     {},
     false,
     {},
     "multi-part"},
    {"QuantumRefused",
     [] {
         // The data is stored uncompressed anyway; the refusal comes from the compression type in
         // the folder record.
         return CabFixtures::handArchive({{"a", "1"}}, {0, Compression::Quantum});
     },
     {},
     false,
     {},
     "compression"},
};

class ExtractAllTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractAllTest, WritesExactlyWhatItShould) {
    const ExtractCase& c = GetParam();
    const QString dir = makeTempDir(QStringLiteral("cab"));
    const QString archive = dir + "/APP.CAB";
    // The archive sits beside the target, under the same temporary folder.
    writeFile(archive, bytes(c.archive()));
    const QString target = dir + "/Data";
    for (const auto& [path, data] : c.before)
        writeFile(target + "/" + path, data);

    TCABFile cab;
    cab.CABFile = archive;
    cab.TargetPath = target;
    EXPECT_EQ(cab.ExtractAll(), c.ok) << cab.LastError().toStdString();
    // Compared on failure too, so a failed run must leave exactly the files in before.
    EXPECT_EQ(readTree(target), c.after);
    if (!c.ok) {
        EXPECT_TRUE(cab.LastError().contains(QLatin1String(c.why)))
            << cab.LastError().toStdString();
    }
    // When the target did not exist beforehand, a failed extraction must not create it.
    if (!c.ok && c.before.empty()) {
        EXPECT_FALSE(QFileInfo::exists(target)) << "folder left behind";
    }
    QDir(dir).removeRecursively();
}

// Test names come from the labels, so each label must be a valid gtest name, letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Fixtures, ExtractAllTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Stamps use even seconds because the cabinet time field holds seconds divided by two; they are
// compared as local time, the time gcab and handArchive are given.
TEST(CABFile, RestoresStoredDateAndTime) {
    const QString dir = makeTempDir(QStringLiteral("cab-time"));
    const std::vector<Item> items = {
        {"old.txt", "a", {1999, 12, 31, 23, 59, 58}},
        {"sub\\new.txt", "b", {2024, 2, 29, 6, 7, 8}},
        {"mid.txt", "c", {2010, 7, 1, 12, 0, 0}},
    };
    // Both builders write to the same t.cab in turn, and each extracts into its own target.
    for (const bool viaGcab : {true, false}) {
        const QString target = dir + (viaGcab ? "/gcab" : "/hand");
        writeFile(dir + "/t.cab",
                  bytes(viaGcab ? CabFixtures::gcabArchive(items, Compression::MSZIP)
                                : CabFixtures::handArchive(items)));
        TCABFile cab;
        cab.CABFile = dir + "/t.cab";
        cab.TargetPath = target;
        ASSERT_TRUE(cab.ExtractAll()) << cab.LastError().toStdString();
        for (const Item& item : items) {
            const QString path =
                target + "/" + QString::fromStdString(item.name).replace('\\', '/');
            const auto& s = item.stamp;
            EXPECT_EQ(QFileInfo(path).lastModified(),
                      QDateTime(QDate(s.year, s.month, s.day), QTime(s.hour, s.minute, s.second)))
                << path.toStdString() << (viaGcab ? " gcab" : " hand");
        }
    }
    QDir(dir).removeRecursively();
}

TEST(CABFile, LimitsOnEntriesAndSize) {
    struct Case {
        qint64 maxEntries, maxSize;
        bool ok;
    };
    // Three files of 10 bytes each.
    const Case cases[] = {{3, 30, true}, {2, 30, false}, {3, 29, false}, {10, 1000, true}};
    const std::vector<Item> items = {{"a", "0123456789"}, {"b", "0123456789"}, {"c", "0123456789"}};
    for (const Case& c : cases) {
        const QString dir = makeTempDir(QStringLiteral("cab-limit"));
        writeFile(dir + "/t.cab", bytes(CabFixtures::gcabArchive(items, Compression::MSZIP)));
        TCABFile cab;
        cab.CABFile = dir + "/t.cab";
        cab.TargetPath = dir + "/out";
        cab.MaxEntries = c.maxEntries;
        cab.MaxUnpackedSize = c.maxSize;
        EXPECT_EQ(cab.ExtractAll(), c.ok) << c.maxEntries << " " << c.maxSize;
        // On failure the out folder is expected to be absent or empty, and readTree yields no
        // entries either way.
        EXPECT_EQ(readTree(dir + "/out").size(), c.ok ? 3u : 0u);
        QDir(dir).removeRecursively();
    }
}

TEST(CABFile, CreatesMissingTargetFoldersAndReportsMissingArchive) {
    const QString dir = makeTempDir(QStringLiteral("cab-misc"));
    writeFile(dir + "/t.cab", bytes(CabFixtures::gcabArchive(kNested, Compression::MSZIP)));
    TCABFile cab;
    cab.CABFile = dir + "/t.cab";
    // Two levels, x and y, do not exist yet and must be created.
    cab.TargetPath = dir + "/x/y/Data";
    ASSERT_TRUE(cab.ExtractAll()) << cab.LastError().toStdString();
    EXPECT_EQ(readTree(dir + "/x/y/Data"), nestedTree());
    // Running it again over its own output replaces every file in place, and a replaced
    // file keeps the permissions it had.
    const QString top = dir + "/x/y/Data/top.txt";
    const auto execPerms = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The owner-only executable mode set here must survive the second extraction, which replaces
    // the file.
    ASSERT_TRUE(QFile::setPermissions(top, execPerms));
    writeFile(top, "changed locally");
    ASSERT_TRUE(cab.ExtractAll()) << cab.LastError().toStdString();
    EXPECT_EQ(readTree(dir + "/x/y/Data"), nestedTree());
    // QFile::Permissions also carries User bits; the mask 0x7077 drops them and keeps the owner,
    // group and other bits.
    EXPECT_EQ(QFile::permissions(top) & 0x7077, execPerms);  // owner, group, others: 0700

    TCABFile missing;
    missing.CABFile = dir + "/nowhere.cab";
    missing.TargetPath = dir + "/out";
    EXPECT_FALSE(missing.ExtractAll());
    // A missing archive fails without creating the target.
    EXPECT_FALSE(QFileInfo::exists(dir + "/out"));
    TCABFile folderAsArchive;
    // A path naming a folder instead of a file must also fail.
    folderAsArchive.CABFile = dir;
    folderAsArchive.TargetPath = dir + "/out";
    EXPECT_FALSE(folderAsArchive.ExtractAll());
    QDir(dir).removeRecursively();
}

TEST(CABFile, FolderInTheWayOfAFileFailsWithoutStrayTemporaries) {
    const QString dir = makeTempDir(QStringLiteral("cab-block"));
    writeFile(dir + "/t.cab", bytes(CabFixtures::gcabArchive(kNested, Compression::MSZIP)));
    // A folder sits at sub/inner.txt, so the archive's file of that name cannot be written.
    writeFile(dir + "/Data/sub/inner.txt/blocker", "in the way");
    TCABFile cab;
    cab.CABFile = dir + "/t.cab";
    cab.TargetPath = dir + "/Data";
    EXPECT_FALSE(cab.ExtractAll());
    const Tree after = readTree(dir + "/Data");
    EXPECT_EQ(after.at("sub/inner.txt/blocker"), "in the way");
    for (const auto& [path, data] : after)
        EXPECT_FALSE(QFileInfo(path).fileName().startsWith(".cab-")) << path.toStdString();
    QDir(dir).removeRecursively();
}

}  // namespace
