/*
 * Gives a top-level widget create, show and close hooks that run through Application->HandleEvent,
 * and turns the close hook's chosen action into the fate of the close event.
 */
#include "platform/ui/Form.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "platform/ui/Application.h"

TForm::TForm(QWidget* owner) : QWidget(owner, Qt::Window) {}

void TForm::Show() {
    show();
    raise();
    activateWindow();
}

bool TForm::Close() { return close(); }

void TForm::DoCreate() {
    Application->HandleEvent([this] { FormCreate(); });
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) Application->HandleEvent([this] { FormShow(); });
}

void TForm::closeEvent(QCloseEvent* event) {
    // The action starts as caHide, so a close handler that leaves it alone hides the form.
    TCloseAction action = caHide;
    Application->HandleEvent([&] { FormClose(action); });
    switch (action) {
        case caNone: event->ignore(); return;
        case caMinimize:
            event->ignore();
            showMinimized();
            return;
        case caHide: event->accept(); break;
        case caFree:
            event->accept();
            released_ = true;
            break;
    }
    // Only an accepted close reaches this point, because caNone and caMinimize return early.
    if (Application && Application->MainForm() == this) Application->mainFormClosed();
}
