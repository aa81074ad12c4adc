#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/core/Exception.h"
#include "platform/core/Strings.h"
#include "platform/ftp/FtpConnection.h"

// Any failure of the FTP client. The text is readable and never holds the password.
class EIdException : public Exception {
public:
    using Exception::Exception;
};

// A request the user cancelled while it waited (the installed waiter's cancel).
class EIdCancelled : public EIdException {
public:
    using EIdException::EIdException;
};

// FTP client with one control connection kept from Connect to Disconnect, set up by
// FtpConnection as the download's is.
//
// Listing lines are QStrings holding one character per byte of the server's answer
// (Latin-1), so bytes in the server's own code page survive unchanged:
// `line.toLatin1()` gives them back. Folder names given to ChangeDir are sent as UTF-8.
class TIdFTP : public QObject {
    Q_OBJECT
public:
    explicit TIdFTP(QObject* owner = nullptr);
    ~TIdFTP() override;

    QString Host;
    int Port = 21;
    QString Username;      // with Username or Password empty the login is anonymous
    QString Password;      // held in memory only
    bool Passive = false;  // false: active mode, the client listens (EPRT/PORT)
    // To open a TCP connection; 0: the system's own limit.
    std::chrono::milliseconds ConnectTimeout{0};
    // How long the server may keep the client waiting, each reply included
    // (FtpEndpoint::replyTimeout); 0: no limit.
    std::chrono::milliseconds ReadTimeout{30000};

    // Connects and logs in. Raises EIdException and stays disconnected on any failure.
    void Connect();
    // Changes the working folder; only replies 200 and 250 count as success.
    void ChangeDir(const QString& dir);
    // LIST (details) or NLST with `spec` over a data connection; dest gets the answer's lines
    // in the server's order, unaltered apart from the line ends.
    void List(TStrings& dest, const QString& spec, bool details);
    void Disconnect();
    bool Connected() const;

    // Splits a listing answer into lines: CR LF, LF or a lone CR ends a line; a final line
    // without an end still counts. One character per byte.
    static QStringList splitLines(const QByteArray& answer);

    struct Impl;

private:
    // Runs one request through the installed waiter, which may cancel it; a cancelled one
    // raises EIdCancelled, and so does every later one, so a cancelled check stops at once.
    FtpConnection::Reply waited(const std::function<FtpConnection::Reply()>& request);

    std::unique_ptr<Impl> d_;
};
