/*
 * Implements the process's single application object. The constructor records the program path and
 * title and publishes itself in the global Application. The first form made by CreateForm becomes
 * the main form, and Run shows it and enters the Qt event loop until Terminate, which the main
 * form's close also calls. Every message box goes through the replaceable answerer, so
 * ShowMessage, ShowException and HandleEvent's error reports all reach the same place.
 */
#include "platform/ui/Application.h"

#include <QApplication>
#include <QFileInfo>

#include "platform/ui/Form.h"
#include "platform/ui/GridAccessible.h"

TApplication* Application = nullptr;

TApplication::TApplication(QStringList args)
    : args_(std::move(args)), answerer_(std::make_shared<DialogMessageBoxAnswerer>()) {
    exeName_ = QCoreApplication::applicationFilePath();
    // Falls back to args[0], made absolute, when Qt reports no executable path. The title is that
    // path's file name without its last suffix, so /opt/app.bin gives "app".
    if (exeName_.isEmpty() && !args_.isEmpty())
        exeName_ = QFileInfo(args_.first()).absoluteFilePath();
    title_ = QFileInfo(exeName_).completeBaseName();
    Application = this;
    installAccessibility();
}

TApplication::~TApplication() {
    // Clears the global only while it still points here, so destroying an older object leaves a
    // newer one published.
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    terminated_ = false;
    // Our own windows decide when the program ends, not "last window closed".
    QApplication::setQuitOnLastWindowClosed(false);
}

TForm* TApplication::MainForm() const {
    return mainForm_.data();
}

void TApplication::registerForm(TForm* form) {
    // mainForm_ is a QPointer: once the main form is deleted it reads null, and the next
    // registered form takes its place.
    if (!mainForm_)
        mainForm_ = form;
}

void TApplication::Run() {
    if (mainForm_)
        mainForm_->Show();
    if (terminated_) {
        // An end request came before the loop: let the main form show once, then end.
        ProcessMessages();
        return;
    }
    // Without a main form nothing would end the loop by closing, so no loop is entered.
    if (!mainForm_)
        return;
    running_ = true;
    QApplication::exec();
    running_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    // Before the loop runs, only the flag is set. Run then sees it and returns after one event
    // pass.
    if (running_)
        QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString TApplication::ParamStr(int index) const {
    // Index 0 is the resolved program path rather than args[0] as given, and 1..ParamCount are the
    // arguments.
    if (index == 0)
        return exeName_;
    if (index < 0 || index >= args_.size())
        return QString();
    return args_.at(index);
}

MessageBoxResult TApplication::MessageBox(const QString& text, const QString& caption,
                                          MessageBoxFlags flags) {
    return answerer_->answer(MessageBoxRequest{text, caption, flags});
}

void TApplication::ShowMessage(const QString& text) {
    MessageBox(text, title_, MB_OK);
}

void TApplication::ShowException(const std::exception& e) {
    MessageBox(QString::fromUtf8(e.what()), title_, MB_OK | MB_ICONERROR);
}

void TApplication::HandleEvent(const std::function<void()>& handler) {
    // Only std::exception is caught. Anything else thrown passes on to the caller.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TApplication::setAnswerer(std::shared_ptr<MessageBoxAnswerer> answerer) {
    answerer_ = std::move(answerer);
}

void TApplication::mainFormClosed() {
    Terminate();
}

void ShowMessage(const QString& text) {
    Application->ShowMessage(text);
}
