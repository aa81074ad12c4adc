/*
 * Drives an FTP session over one FtpConnection held in Impl. Connect opens and logs in. ChangeDir
 * keeps the working folder both as text and as a percent-encoded URL path, and List sends LIST or
 * NLST against that path and splits the answer into lines. Every network call goes through waited:
 * its stop flag is set by the waiter's cancel, read by the connection's cancelled callback, and
 * never cleared here, so after one cancel every later request on this object raises at once.
 * Disconnect resets the folder state, so the next Connect starts in the login folder.
 */
#include "platform/ftp/IdFTP.h"

#include <QUrl>
#include <atomic>

#include "platform/core/SysUtils.h"
#include "platform/core/Waiting.h"
#include "platform/ftp/FtpConnection.h"

struct TIdFTP::Impl {
    FtpConnection connection;
    QString dir;      // working folder as changed to; empty: the login folder
    QByteArray path;  // its URL path, ending in "/"; empty: the login folder
    // Set from the waiting thread; libcurl's progress callback reads it about once a second.
    std::atomic<bool> stop{false};
};

TIdFTP::TIdFTP(QObject* owner) : QObject(owner), d_(std::make_unique<Impl>()) {
    // The callback captures the raw Impl pointer, which lives as long as d_ and so as long as the
    // connection that stores the callback.
    d_->connection.cancelled = [d = d_.get()] { return d->stop.load(); };
}

// The first stop check keeps a cancelled client from starting anything. The second turns a request
// the waiter cancelled into EIdCancelled even when it still returned a reply; that reply is
// dropped.
FtpConnection::Reply TIdFTP::waited(const std::function<FtpConnection::Reply()>& request) {
    const auto cancelledError = [] {
        return EIdCancelled(QStringLiteral("The FTP request was cancelled"));
    };
    if (d_->stop)
        throw cancelledError();
    FtpConnection::Reply reply;
    BlockingCall call;
    call.work = [&] { reply = request(); };
    // Cancel only raises the flag; the running request sees it through connection.cancelled, and
    // the check after runBlocking raises.
    call.cancel = [d = d_.get()] {
        d->stop = true;
        return true;
    };
    runBlocking(call);
    if (d_->stop)
        throw cancelledError();
    return reply;
}

TIdFTP::~TIdFTP() {
    Disconnect();
}

bool TIdFTP::Connected() const {
    return d_->connection.isOpen();
}

// For example, "a\r\nb\rc" gives "a", "b", "c", and "a\n\n" gives "a", "": two ends in a row keep
// an empty line, but an end at the very end adds no extra entry. An empty answer gives an empty
// list.
QStringList TIdFTP::splitLines(const QByteArray& answer) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = answer.size();
    for (qsizetype i = 0; i < n; ++i) {
        char c = answer[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << QString::fromLatin1(answer.constData() + start, i - start);
        // A CR directly followed by LF is one line end, so CR LF yields no extra empty line.
        if (c == '\r' && i + 1 < n && answer[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << QString::fromLatin1(answer.constData() + start, n - start);
    return lines;
}

void TIdFTP::Connect() {
    // Any earlier connection and folder state are dropped first, so a failed Connect never leaves
    // the client on the old session.
    Disconnect();
    FtpConnection& c = d_->connection;
    const QString invalid =
        c.open({Host, Port, Username, Password, Passive, ConnectTimeout, ReadTimeout});
    // A non-empty text from open means the settings were refused before any login was tried.
    if (!invalid.isEmpty()) {
        c.close();
        throw EIdException(invalid);
    }
    const FtpConnection::Reply reply = waited([&c] { return c.login(); });
    if (!reply.ok()) {
        const QString why = reply.text;
        // A failed login closes the connection and resets the folders; the message is built from
        // host, port and the reply's text.
        Disconnect();
        throw EIdException(QStringLiteral("Could not connect to FTP server %1:%2: %3")
                               .arg(Host)
                               .arg(Port)
                               .arg(why));
    }
}

void TIdFTP::ChangeDir(const QString& dir) {
    if (!Connected())
        throw EIdException(QStringLiteral("FTP client is not connected"));
    if (dir.isEmpty() || SysUtils::hasControlChars(dir))
        throw EIdException(QStringLiteral("Invalid FTP folder \"%1\"").arg(dir));
    // For example, with the current folder "pub", "a" becomes "pub/a". With the current folder
    // "/", "a" becomes "/a". An absolute dir, or any dir while still in the login folder, is taken
    // as given.
    QString target = dir.startsWith(QLatin1Char('/')) || d_->dir.isEmpty() ? dir
                     : d_->dir == QLatin1String("/")                       ? d_->dir + dir
                                                     : d_->dir + QLatin1Char('/') + dir;
    // Trailing slashes are trimmed but a lone "/" is kept: "/x//" becomes "/x".
    while (target.size() > 1 && target.endsWith(QLatin1Char('/')))
        target.chop(1);
    // The single-CWD method sends the URL's folder in one CWD; a leading %2F makes it
    // absolute, otherwise it is taken from the login folder.
    QByteArray path = target.startsWith(QLatin1Char('/'))
                          ? "%2F" + QUrl::toPercentEncoding(target.mid(1), "/") + "/"
                          : QUrl::toPercentEncoding(target, "/") + "/";
    if (path == d_->path)
        return;  // already there; the client would not send the CWD again

    FtpConnection& c = d_->connection;
    // The URL is the base, a slash, then the path; "/x" gives base + "/%2Fx/".
    const QByteArray url = c.baseUrl() + "/" + path;
    const FtpConnection::Reply reply = waited([&c, &url] { return c.changeDir(url); });
    // Even a request that succeeded counts as refused unless the server answered 200 or 250.
    // Folder state changes only below, so a failure leaves dir and path as they were.
    if (!reply.ok() || (reply.serverReply != 200 && reply.serverReply != 250)) {
        const QString why =
            !reply.ok() ? reply.text : QStringLiteral("reply %1").arg(reply.serverReply);
        throw EIdException(
            QStringLiteral("FTP server refused to change to folder \"%1\": %2").arg(dir, why));
    }
    d_->path = path;
    d_->dir = target;
}

void TIdFTP::List(TStrings& dest, const QString& spec, bool details) {
    if (!Connected())
        throw EIdException(QStringLiteral("FTP client is not connected"));
    if (SysUtils::hasControlChars(spec))
        throw EIdException(QStringLiteral("Invalid FTP listing specifier"));
    QByteArray command = details ? "LIST" : "NLST";
    if (!spec.isEmpty())
        command += " " + spec.toUtf8();

    QByteArray answer;
    FtpConnection& c = d_->connection;
    // The listing runs in the folder ChangeDir last reached; an empty path means the login folder.
    const QByteArray url = c.baseUrl() + "/" + d_->path;
    const FtpConnection::Reply reply =
        waited([&c, &url, &command, &answer] { return c.list(url, command, &answer); });
    if (!reply.ok()) {
        const QString why = reply.text;
        throw EIdException(
            QStringLiteral("FTP listing \"%1\" failed: %2").arg(QString::fromUtf8(command), why));
    }
    // dest is cleared only after a successful listing, so a failure leaves its old lines.
    dest.Clear();
    for (const QString& line : splitLines(answer))
        dest.Add(line);
}

void TIdFTP::Disconnect() {
    d_->connection.close();
    // Clearing path makes the next ChangeDir send its CWD even to the folder used before.
    d_->path.clear();
    d_->dir.clear();
}
