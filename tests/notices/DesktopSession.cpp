/*
 * Builds a private desktop under a given directory: a virtual X display, a session D-Bus and an
 * accessibility bus, so test programs can run as they would on a desktop where a screen reader is
 * active. The constructor starts these three in order, each only after the previous one succeeded,
 * and the first failure leaves its text in error_. environment() hands programs the display, the
 * bus address and the directories, and screenReaderEnvironment() also adds the accessibility bus
 * address. stop(), which the destructor also runs, ends the three processes in reverse order and
 * then any process whose environment still names this runtime directory.
 */
#include "DesktopSession.h"

#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include "support/ScriptProcess.h"
#include "support/TestFiles.h"

namespace {

// The bounds only turn a program that never comes up into a failure.
constexpr int kStartMs = 30000;

// The first line a program prints, once it prints it.
QString firstLine(QProcess& process) {
    // Callers take an empty line to mean the program printed nothing within the bound.
    return ScriptProcess::readLine(process, kStartMs);
}

// A process that never started or has already finished is left alone; otherwise it is asked to
// stop, waited on for up to 30 s, and only then killed.
void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStartMs)) {
        process.kill();
        process.waitForFinished(kStartMs);
    }
}

}  // namespace

DesktopSession::DesktopSession(const QString& dir)
    : dir_(dir),
      runtimeDir_(QDir(dir).filePath(QStringLiteral("run"))),
      configDir_(QDir(dir).filePath(QStringLiteral("config"))) {
    QDir().mkpath(runtimeDir_);
    QDir().mkpath(configDir_);
    // The XDG base directory rules want the runtime directory to be accessible to its owner only,
    // and programs may refuse one that is open to others.
    QFile::setPermissions(runtimeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The session bus is started with the display in its environment, and the accessibility
    // launcher needs both the display and the bus, so the chain stops at the first step that
    // fails.
    if (startXServer() && startSessionBus())
        startAccessibilityBus();
}

DesktopSession::~DesktopSession() {
    stop();
}

QProcessEnvironment DesktopSession::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The desktop's settings are its own, in memory: the accessibility bus launcher keeps its
    // switch through GSettings, and the user's own settings (dconf) must not decide whether
    // it is on, nor can it be kept there without a dconf service on this bus.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir_);
    // A program finds the accessibility bus through the session bus, as on a desktop.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    // A scale factor inherited from the caller would change the size of every window a program
    // opens.
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    return env;
}

QProcessEnvironment DesktopSession::screenReaderEnvironment() const {
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), accessibilityBus_);
    return env;
}

bool DesktopSession::startXServer() {
    xServer_.setProcessEnvironment(environment());
    // Standard output carries only the display number read below, while standard error is kept
    // back for the failure messages.
    xServer_.setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd: the server takes a free display number and prints it once it listens.
    xServer_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xServer_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("Xvfb (Debian xvfb) does not start: ") + xServer_.errorString();
        return false;
    }
    const QString number = firstLine(xServer_);
    if (number.isEmpty()) {
        error_ = QStringLiteral("Xvfb took no display: ") +
                 QString::fromUtf8(xServer_.readAllStandardError());
        return false;
    }
    // If the server prints "99", display_ becomes ":99" and the socket probed below is
    // /tmp/.X11-unix/X99.
    display_ = QLatin1Char(':') + number;
    // A client can come once the display's socket takes a connection.
    QDeadlineTimer safety(kStartMs);
    // Each probe waits up to 1 s and is followed by a 50 ms pause; the loop gives up after 30 s or
    // as soon as Xvfb exits.
    for (;;) {
        QLocalSocket probe;
        probe.connectToServer(QStringLiteral("/tmp/.X11-unix/X") + number);
        if (probe.waitForConnected(1000))
            return true;
        if (safety.hasExpired() || xServer_.state() != QProcess::Running) {
            error_ = QStringLiteral("Xvfb took display %1 but takes no connection (%2); ")
                         .arg(display_, probe.errorString()) +
                     xServerState();
            return false;
        }
        QThread::msleep(50);
    }
}

// Once the server has ended, the text includes its exit code and everything it wrote to standard
// error.
QString DesktopSession::xServerState() {
    if (xServer_.state() == QProcess::Running)
        return QStringLiteral("the X server on %1 runs").arg(display_);
    return QStringLiteral("the X server on %1 has ended (status %2): %3")
        .arg(display_)
        .arg(xServer_.exitCode())
        .arg(QString::fromUtf8(xServer_.readAllStandardError()));
}

bool DesktopSession::startSessionBus() {
    const QString busDir = QDir(dir_).filePath(QStringLiteral("bus"));
    QDir().mkpath(busDir);
    // Only the programs started here answer on this bus.
    writeFile(QDir(busDir).filePath(QStringLiteral("session.conf")),
              QStringLiteral(
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n")
                  .arg(busDir)
                  .toUtf8());
    sessionBusDaemon_.setProcessEnvironment(environment());
    // With --nofork the daemon stays this process's child, so end() can stop it; its address is
    // the first line it prints.
    sessionBusDaemon_.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--config-file=") + busDir + "/session.conf",
                             QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!sessionBusDaemon_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("dbus-daemon (Debian dbus-daemon) does not start");
        return false;
    }
    sessionBus_ = firstLine(sessionBusDaemon_);
    if (sessionBus_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon printed no address: ") +
                 QString::fromUtf8(sessionBusDaemon_.readAllStandardError());
        return false;
    }
    return true;
}

bool DesktopSession::startAccessibilityBus() {
    launcher_.setProcessEnvironment(environment());
    launcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                    {QStringLiteral("--launch-immediately")});
    if (!launcher_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("at-spi-bus-launcher (Debian at-spi2-core) does not start");
        return false;
    }
    // The display goes into the connection name so that sessions on different displays in one
    // process do not share a named connection.
    const QString name = QStringLiteral("desktop-session-") + display_;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(sessionBus_, name);
        QDeadlineTimer safety(kStartMs);
        // Polls every 50 ms; the GetAddress call below runs even on timeout, and in that case it
        // fails, which leaves accessibilityBus_ empty.
        while (!bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")) &&
               !safety.hasExpired() && launcher_.state() == QProcess::Running)
            QThread::msleep(50);
        QDBusInterface a11y(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                            QStringLiteral("org.a11y.Bus"), bus);
        const QDBusReply<QString> address = a11y.call(QStringLiteral("GetAddress"));
        accessibilityBus_ = address.isValid() ? address.value() : QString();
        // What a screen reader does when it starts: accessibility on for every program.
        QDBusInterface properties(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                  QStringLiteral("org.freedesktop.DBus.Properties"), bus);
        const QDBusMessage enabled =
            properties.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                            QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true)));
        // Read back: a switch the launcher could not keep leaves Qt's accessibility off.
        const QDBusMessage isEnabled = properties.call(
            QStringLiteral("Get"), QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"));
        // The reply's first argument is a D-Bus variant that wraps the bool; a missing argument
        // yields an invalid QVariant, which does not equal true.
        const QVariant value = isEnabled.arguments().value(0).value<QDBusVariant>().variant();
        // A missing address or a failed Set counts as the bus not coming up; only when both
        // succeeded is the read-back value checked.
        if (accessibilityBus_.isEmpty() || enabled.type() == QDBusMessage::ErrorMessage)
            error_ = QStringLiteral("the accessibility bus did not come up: ") +
                     address.error().message() + enabled.errorMessage();
        else if (isEnabled.type() == QDBusMessage::ErrorMessage || value != QVariant(true))
            error_ = QStringLiteral(
                         "accessibility is not on: org.a11y.Status IsEnabled reads "
                         "back \"%1\" after it was set to true %2")
                         .arg(value.toString(), isEnabled.errorMessage());
    }
    // The scope above has already destroyed the local connection and its interfaces before the
    // named connection is dropped.
    QDBusConnection::disconnectFromBus(name);
    // error_ is still empty here only when every earlier step succeeded as well.
    return error_.isEmpty();
}

// The processes end in the reverse of the order they were started.
void DesktopSession::stop() {
    end(launcher_);
    end(sessionBusDaemon_);
    end(xServer_);
    // What the launcher started (the accessibility bus, its registry) ends with its bus; any
    // that has not is ended here.
    const QByteArray mark = "XDG_RUNTIME_DIR=" + runtimeDir_.toUtf8() + '\0';
    QDeadlineTimer safety(kStartMs);
    // Rescans every 50 ms, sending SIGTERM until the 30 s bound and SIGKILL after it, and returns
    // once no matching process is left.
    for (;;) {
        QList<int> left;
        // Entries that are not numbers are skipped, and an environ file that cannot be opened is
        // ignored.
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const int pid = entry.toInt(&numeric);
            if (!numeric)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(mark))
                left << pid;
        }
        if (left.isEmpty())
            return;
        for (int pid : left)
            ::kill(pid, safety.hasExpired() ? SIGKILL : SIGTERM);
        QThread::msleep(50);
    }
}
