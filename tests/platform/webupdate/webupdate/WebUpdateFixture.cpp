/*
 * Builds the shared setup for the update tests: a fresh key, a served folder behind an FTP server,
 * an application folder, and a TWebUpdate whose callbacks append one line per event to log.
 * publish writes files, a control file and its minisign signature into the served folder.
 * startServer points the component at a server over that folder, and events and foldedEvents read
 * the log back for the tests' expectations. SetUp makes the folders, key and component that
 * startServer and publish rely on, so it must come first.
 */
#include "WebUpdateFixture.h"

#include <sodium.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include "platform/ui/Application.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

// Makes an Ed25519 pair with libsodium and a random 8-byte key id. publicText is base64 of "Ed",
// the id and the 32-byte public key, the layout of a minisign public key line, so it can go
// straight into PublicKeys.
TestKey TestKey::make() {
    EXPECT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    QByteArray id(8, '\0');
    randombytes_buf(id.data(), size_t(id.size()));
    TestKey key;
    key.secret.keyId = id;
    key.secret.secretKey = QByteArray(reinterpret_cast<const char*>(sk), sizeof sk);
    key.publicText = QString::fromLatin1(
        (QByteArray("Ed") + id + QByteArray(reinterpret_cast<const char*>(pk), sizeof pk))
            .toBase64());
    return key;
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Hidden is needed so that dot names such as the .notices-update stage are listed. Paths are
// relative to dir and sorted, so tests can compare whole lists.
QStringList listFiles(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(dir).relativeFilePath(it.next());
        // The update lock file stays in the program folder for good, empty.
        if (rel != QLatin1String("notices-update.lock"))
            out << rel;
    }
    out.sort();
    return out;
}

// Every callback records a line in log. The restart handler records and then refuses, so by
// default no run hands over to an updater.
void WebUpdateTest::SetUp() {
    served = makeTempDir("wu-served");
    appDir = makeTempDir("wu-app");
    key = TestKey::make();
    update = std::make_unique<TWebUpdate>();
    update->URL = "ftp://APP.UPI";
    update->UserID = "tester";
    update->Password = "secret";
    update->PublicKeys = {key.publicText};
    update->AppDirectory = appDir;
    update->TempDirectory = appDir;
    // Three seconds bounds how long a case against a closed port or a silent server waits.
    update->ConnectTimeout = std::chrono::seconds(3);
    TWebUpdate* self = update.get();
    // self is captured so each progress report can check that it comes from this component.
    update->OnFileProgress = [this, self](QObject* sender, const QString& name, int pos, int size) {
        EXPECT_EQ(sender, self);
        log << QStringLiteral("progress %1 %2/%3").arg(shortName(name)).arg(pos).arg(size);
    };
    update->Terminate = [this] { terminated = true; };
    update->OnStatus = [this](QObject*, const QString& text, TWebUpdateStatus code, int) {
        log << QStringLiteral("status %1").arg(int(code));
        statusTexts << text;
    };
    update->OnBeforeFileDownload = [this](QObject*, int idx, const QString&, QString& url) {
        log << QStringLiteral("before %1 %2").arg(idx).arg(url);
    };
    update->OnFileDownloaded = [this](QObject*, const QString& path) {
        log << QStringLiteral("downloaded %1").arg(shortName(path));
    };
    update->OnAppRestart = [this](QObject*, bool& allow) {
        log << QStringLiteral("restart");
        allow = false;
    };
}

// Order matters: the stage prefix first, then the app folder, then the system temporary folder.
// For example, with appDir /tmp/wu-app-1, the path /tmp/wu-app-1/A.DAT gives A.DAT, while
// /tmp/x/APP.UPI gives TMP/APP.UPI.
QString WebUpdateTest::shortName(const QString& path) const {
    // Received files wait in the stage under the names they will have.
    const QString stage = QDir(appDir).filePath(".notices-update/tree/");
    if (path.startsWith(stage))
        return path.mid(stage.size());
    // The control file lands in the temporary folder; listed files in the app folder, which
    // may itself lie under the temporary folder (a build tree in /tmp): test it first.
    if (QDir::isAbsolutePath(path) && path.startsWith(appDir + "/"))
        return QDir(appDir).relativeFilePath(path);
    if (path.startsWith(QDir::tempPath() + "/"))
        return "TMP/" + QFileInfo(path).fileName();
    // Relative names come back unchanged.
    return QDir::isAbsolutePath(path) ? QDir(appDir).relativeFilePath(path) : path;
}

// The log and status texts are printed only for a failed test. The component is destroyed before
// the server it talks to.
void WebUpdateTest::TearDown() {
    if (HasFailure()) {
        for (const QString& line : log)
            std::fprintf(stderr, "  event: %s\n", qPrintable(line));
        for (const QString& line : statusTexts)
            std::fprintf(stderr, "  status: %s\n", qPrintable(line));
    }
    update.reset();
    server.reset();
}

// The root is always the served folder, whatever the options say. On success the component's host
// and port point at the new server.
bool WebUpdateTest::startServer(FtpServerOptions options) {
    options.root = served;
    server = std::make_unique<FtpServer>(options);
    if (!server->start())
        return false;
    update->Host = server->host();
    update->Port = server->port();
    return true;
}

// Only an app-replacing update names a program to start and its parameters. Each entry carries the
// file's size and SHA-256, so the served bytes match unless a test changes them afterwards.
// lastControlFile keeps the exact signed bytes for tests that tamper with them.
void WebUpdateTest::publish(const QList<Published>& files, qint64 sequence, bool replacesApp,
                            const TestKey* signer) {
    UpdateManifest manifest;
    manifest.sequence = sequence;
    manifest.replacesApp = replacesApp;
    manifest.startApp = replacesApp ? QStringLiteral("app") : QString();
    manifest.startParams = replacesApp ? QStringLiteral("--after-update") : QString();
    for (const Published& p : files) {
        writeFile(servedPath(p.name), p.data);
        manifest.files.append({p.name, p.targetDir, p.data.size(), sha256(p.data), p.appFile});
    }
    lastControlFile = formatControlFile(manifest);
    writeFile(servedPath("APP.UPI"), lastControlFile);
    // The trusted comment names APP.UPI and the manifest's sequence. signer picks another key;
    // without one, the fixture's own key signs.
    const QByteArray sig =
        signMinisign(lastControlFile, (signer ? *signer : key).secret,
                     QStringLiteral("timestamp:1700000000 file:APP.UPI sequence:%1").arg(sequence),
                     QStringLiteral("signature from the test publisher"));
    writeFile(servedPath("APP.UPI.minisig"), sig);
}

// The kind is the first word of a line; an empty kinds list returns the whole log.
QStringList WebUpdateTest::events(const QStringList& kinds) const {
    QStringList out;
    for (const QString& e : log)
        if (kinds.isEmpty() || kinds.contains(e.section(' ', 0, 0)))
            out << e;
    return out;
}

// Folds each run of progress lines into one entry that ends up as its last report. Any other event
// resets the run, so a later run of the same name starts afresh. Each step must grow by 0 to 4096
// bytes, with the first measured from 0; for example, 4096, 8192, 10000, 10000 step by 4096, 4096,
// 1808 and 0, and fold to one 10000/10000 entry.
QStringList WebUpdateTest::foldedEvents() const {
    QStringList out;
    QString current;
    qint64 last = -1;
    for (const QString& e : log) {
        if (!e.startsWith("progress ")) {
            current.clear();
            out << e;
            continue;
        }
        const QString name = e.section(' ', 1, 1);
        const qint64 pos = e.section(' ', 2, 2).section('/', 0, 0).toLongLong();
        if (name != current) {
            current = name;
            last = 0;
            out << e;
        }
        EXPECT_GE(pos, last) << qPrintable(e);
        EXPECT_LE(pos - last, 4096) << qPrintable(e);
        last = pos;
        // Overwrites the run's entry so it ends as the latest report.
        out.last() = e;
    }
    return out;
}
