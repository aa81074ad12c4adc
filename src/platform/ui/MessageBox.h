#pragma once

#include <QString>

// Message box flags and results with the values of the system's message box API, so
// callers can combine them exactly as the windows were designed.
enum MessageBoxFlags : int {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON3 = 0x200,  // Enter answers with the third button instead of the first
};
constexpr MessageBoxFlags operator|(MessageBoxFlags a, MessageBoxFlags b) {
    return MessageBoxFlags(int(a) | int(b));
}
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// One message box as the user would see it.
struct MessageBoxRequest {
    QString text;
    QString caption;
    MessageBoxFlags flags = MB_OK;

    MessageBoxFlags buttons() const { return MessageBoxFlags(flags & 0x0F); }
    MessageBoxFlags icon() const { return MessageBoxFlags(flags & 0xF0); }
    bool thirdIsDefault() const { return (flags & MB_DEFBUTTON3) != 0; }
};

// Answers message boxes. The desktop shows real dialogs; tests install a scripted one
// that records every box and never blocks.
class MessageBoxAnswerer {
public:
    virtual ~MessageBoxAnswerer() = default;
    virtual MessageBoxResult answer(const MessageBoxRequest& request) = 0;
};

// Shows a modal QMessageBox with the request's icon and buttons.
class DialogMessageBoxAnswerer : public MessageBoxAnswerer {
public:
    MessageBoxResult answer(const MessageBoxRequest& request) override;
};
