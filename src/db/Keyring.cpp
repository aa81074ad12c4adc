/*
 * Stores or removes a session's password in the system keyring under "<section>/<username>", the
 * key ConnectionSettings reads. Each public function first builds a description used in every
 * error message, then runJob() drives the keychain job to its end synchronously. Without keychain
 * support in the build, both functions always raise.
 */
#include "db/Keyring.h"

#include "platform/core/Exception.h"

#ifdef NOTICES_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>
#endif

namespace db {

namespace {

#ifdef NOTICES_HAVE_KEYCHAIN
// Runs the job to its end. A desktop keyring may first ask the user to unlock it, so the
// wait is long; a keyring that never answers still ends in an error.
void runJob(QKeychain::Job& job, const QString& what) {
    // Unlike the reader, which quietly gives an empty password, a write or delete while switched
    // off raises so that the caller knows nothing changed.
    if (qEnvironmentVariableIsSet("NOTICES_NO_KEYRING"))
        throw Exception(
            QStringLiteral("Cannot %1: the keyring is switched off (NOTICES_NO_KEYRING)")
                .arg(what));
    // The job is on the caller's stack and must not delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // a password never goes into a plain file
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // 120 seconds, long enough for the user to answer an unlock prompt.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (!finished)
        throw Exception(QStringLiteral("Cannot %1: the keyring did not answer").arg(what));
    // EntryNotFound is accepted, so forgetting a password that was never stored succeeds.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw Exception(QStringLiteral("Cannot %1: %2").arg(what, job.errorString()));
}
#endif

// For example, "main" and "user1" give "main/user1".
QString entryKey(const QString& section, const QString& username) {
    return section + QLatin1Char('/') + username;
}

}  // namespace

void storeKeyringPassword(const QString& section, const QString& username,
                          const QString& password) {
    const QString what =
        QStringLiteral("store the password of %1 in the keyring").arg(entryKey(section, username));
#ifdef NOTICES_HAVE_KEYCHAIN
    QKeychain::WritePasswordJob job(QStringLiteral("notices"));
    job.setKey(entryKey(section, username));
    job.setTextData(password);
    runJob(job, what);
#else
    Q_UNUSED(password);
    throw Exception(QStringLiteral("Cannot %1: built without QtKeychain").arg(what));
#endif
}

void forgetKeyringPassword(const QString& section, const QString& username) {
    const QString what = QStringLiteral("remove the password of %1 from the keyring")
                             .arg(entryKey(section, username));
#ifdef NOTICES_HAVE_KEYCHAIN
    QKeychain::DeletePasswordJob job(QStringLiteral("notices"));
    job.setKey(entryKey(section, username));
    runJob(job, what);
#else
    throw Exception(QStringLiteral("Cannot %1: built without QtKeychain").arg(what));
#endif
}

}  // namespace db
