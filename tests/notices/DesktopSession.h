#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A private desktop for one test, as a screen reader user has it: an X server (Xvfb, on a
// display number it picks itself, no TCP), a D-Bus session bus and on it the accessibility
// bus (at-spi-bus-launcher) with accessibility switched on, as a screen reader switches it
// on, and read back. Its settings are its own (in memory, a config folder below `dir`), so
// the user's desktop settings change nothing. Everything listens on unix sockets below `dir`.
// Stopping it ends every process it started, and those they started (found by this desktop's
// runtime folder in their environment).
class DesktopSession {
public:
    explicit DesktopSession(const QString& dir);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Empty once the desktop is up; otherwise what failed.
    QString error() const { return error_; }
    // For a program shown on this desktop (Qt on X11).
    QProcessEnvironment environment() const;
    // For an assistive technology: the environment with the accessibility bus's address.
    QProcessEnvironment screenReaderEnvironment() const;
    // Whether the X server still runs, and what it said if it has ended: for a failure's
    // message when a program could not reach the display.
    QString xServerState();

private:
    bool startXServer();
    bool startSessionBus();
    bool startAccessibilityBus();
    void stop();

    QString dir_;
    QString runtimeDir_;
    QString configDir_;
    QString display_;
    QString sessionBus_;
    QString accessibilityBus_;
    QString error_;
    QProcess xServer_;
    QProcess sessionBusDaemon_;
    QProcess launcher_;
};
