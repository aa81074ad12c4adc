/*
 * Shows a message box request as a modal QMessageBox over the active window and turns the button
 * pressed into the system's result value. Icon and button bits are split out by the request's
 * accessors and mapped to Qt's icons and standard buttons. Any flag value without a mapping falls
 * back to no icon and a single OK button.
 */
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

MessageBoxResult DialogMessageBoxAnswerer::answer(const MessageBoxRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    box.setText(request.text);
    box.setWindowTitle(request.caption);
    switch (request.icon()) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    // Enter answers with the first button, Escape with the one that says no (OK when it is
    // the only one), as the desktop's boxes do.
    switch (request.buttons()) {
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
        case MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            // MB_DEFBUTTON3 is read only here, where a third button exists.
            box.setDefaultButton(request.thirdIsDefault() ? QMessageBox::Cancel : QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
    }
    // The box stays above other windows, even ones that stay on top themselves.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        // Any result other than Yes, No or Cancel, OK among them, maps back to the answer that
        // says no for the box's buttons, or to IDOK. So an OK/Cancel box that is closed with OK
        // gives IDOK.
        default:
            switch (request.buttons()) {
                case MB_YESNO:
                    return IDNO;
                case MB_YESNOCANCEL:
                    return IDCANCEL;
                default:
                    return IDOK;
            }
    }
}
