// The update check's FTP client and the download's transfer set up their connection the same
// way. Both against the loopback server, in every mode, with either login, and with a server
// that answers, greets only after the connect limit (which covers opening the connection, not
// the greeting), goes silent after its greeting, or goes silent once the data of a listing or
// a file has been sent (never saying the transfer is complete): the answer arrives whole, or
// the request ends as a time-out of the reply limit.
#include <gtest/gtest.h>

#include <QDir>

#include "platform/ftp/IdFTP.h"
#include "platform/webupdate/DownloadTransfer.h"
#include "support/FtpServer.h"
#include "support/TestApp.h"
#include "support/TestFiles.h"

namespace {

enum class Client { Check, Download };
enum class Login { User, Anonymous };
enum class Server { Answering, GreetsLate, SilentAfterGreeting, SilentAfterData };

struct Case {
    Client client;
    bool passive;
    Login login;
    Server server;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string name = c.client == Client::Check ? "Check" : "Download";
    name += c.passive ? "Passive" : "Active";
    name += c.login == Login::User ? "User" : "Anonymous";
    switch (c.server) {
        case Server::Answering:
            return name + "Answering";
        case Server::GreetsLate:
            return name + "GreetsLate";
        case Server::SilentAfterGreeting:
            return name + "SilentAfterGreeting";
        case Server::SilentAfterData:
            break;
    }
    return name + "SilentAfterData";
}

const QByteArray kArchive = QByteArray("cabinet ") + QByteArray(20000, 'x');

// What a request came to: the answer, or why it ended.
struct Ended {
    bool ok = false;
    QStringList lines;  // the check's listing
    QByteArray data;    // the download's file
    QString reason;
    bool timedOut = false;
};

class FtpTable : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The late greeting comes after the connect limit and well within the reply limit.
        if (GetParam().server == Server::GreetsLate) {
            connectLimit = std::chrono::milliseconds(200);
            replyLimit = std::chrono::seconds(10);
        }
        root = makeTempDir(QStringLiteral("ftp-table"));
        writeFile(root + "/upd/NOTICE.UPI", "control");
        writeFile(root + "/upd/NOTICE.CAB", kArchive);
    }

    // The case's server, login, mode and limits.
    FtpEndpoint endpoint(const FtpServer& server, const Case& c) const {
        FtpEndpoint e;
        e.host = server.host();
        e.port = server.port();
        if (c.login == Login::User) {
            e.user = QStringLiteral("tester");
            e.password = QStringLiteral("secret");
        }
        e.passive = c.passive;
        e.connectTimeout = connectLimit;
        e.replyTimeout = replyLimit;
        return e;
    }

    Ended check(const FtpServer& server, const Case& c) {
        const FtpEndpoint s = endpoint(server, c);
        TIdFTP ftp;
        ftp.Host = s.host;
        ftp.Port = s.port;
        ftp.Username = s.user;
        ftp.Password = s.password;
        ftp.Passive = s.passive;
        ftp.ConnectTimeout = s.connectTimeout;
        ftp.ReadTimeout = s.replyTimeout;
        Ended e;
        try {
            ftp.Connect();
            ftp.ChangeDir(QStringLiteral("/upd"));
            TStringList details;
            ftp.List(details, QStringLiteral("*.*"), true);
            e.lines = details.list();
            e.ok = true;
        } catch (const EIdException& error) {
            e.reason = error.Message();
            e.timedOut = e.reason.contains(QLatin1String("no answer within 1 s"));
        }
        return e;
    }

    Ended download(const FtpServer& server, const Case& c) {
        DownloadTransfer transfer;
        transfer.setServer(endpoint(server, c));
        Ended e;
        transfer.sink = [&e](const char* data, qint64 size) {
            e.data.append(data, size);
            return true;
        };
        const DownloadTransfer::Outcome out =
            transfer.fetch(transfer.urlFor(QStringLiteral("/upd/NOTICE.CAB")), 1 << 20);
        e.ok = out.result == DownloadTransfer::Result::Ok;
        e.reason = out.text;
        e.timedOut = out.errCode == 28 /* CURLE_OPERATION_TIMEDOUT */ &&
                     out.text.contains(QLatin1String("no answer within 1 s"));
        return e;
    }

    QString root;
    std::chrono::milliseconds connectLimit{3000};
    std::chrono::milliseconds replyLimit{1000};
};

TEST_P(FtpTable, AnswerArrivesWholeOrTheRequestTimesOut) {
    const Case& c = GetParam();
    FtpServerOptions options{.root = root, .anonymous = c.login == Login::Anonymous};
    const QString dataCommand = c.client == Client::Check ? "LIST" : "RETR";
    if (c.server == Server::GreetsLate)
        options.greetAfterMs = 1000;
    if (c.server == Server::SilentAfterGreeting)
        options.stallOn = QStringLiteral("USER");
    if (c.server == Server::SilentAfterData)
        options.muteAfter = dataCommand;
    FtpServer server(options);
    ASSERT_TRUE(server.start()) << server.errors().toStdString();

    const Ended e = c.client == Client::Check ? check(server, c) : download(server, c);
    const QStringList log = server.commands();
    const std::string shown = ("reason: " + e.reason + "\nserver:\n" + server.log()).toStdString();

    EXPECT_EQ(log.count(QStringLiteral("CONNECT")), 1) << shown;
    EXPECT_TRUE(log.contains(c.login == Login::User ? "USER tester" : "USER anonymous")) << shown;
    switch (c.server) {
        case Server::Answering:
        case Server::GreetsLate:
            EXPECT_TRUE(e.ok) << shown;
            if (c.client == Client::Check) {
                ASSERT_EQ(e.lines.size(), 2) << shown;
                EXPECT_TRUE(e.lines[0].endsWith(" NOTICE.CAB")) << shown;
                EXPECT_TRUE(e.lines[0].contains(QString::number(kArchive.size()))) << shown;
            } else {
                EXPECT_EQ(e.data, kArchive);
            }
            // The data connection went the way the mode says.
            EXPECT_EQ(log.filter(c.passive ? "EPSV" : "EPRT |1|127.0.0.1|").size(), 1) << shown;
            break;
        case Server::SilentAfterGreeting:
            EXPECT_FALSE(e.ok) << shown;
            EXPECT_TRUE(e.timedOut) << shown;
            EXPECT_TRUE(log.contains("STALL USER")) << shown;
            break;
        case Server::SilentAfterData:
            EXPECT_FALSE(e.ok) << shown;
            EXPECT_TRUE(e.timedOut) << shown;
            EXPECT_TRUE(log.contains("MUTE " + dataCommand)) << shown;
            break;
    }
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Client client : {Client::Check, Client::Download})
        for (bool passive : {false, true})
            for (Login login : {Login::User, Login::Anonymous})
                for (Server server : {Server::Answering, Server::GreetsLate,
                                      Server::SilentAfterGreeting, Server::SilentAfterData})
                    cases.push_back({client, passive, login, server});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpTable, testing::ValuesIn(allCases()), caseName);

}  // namespace
