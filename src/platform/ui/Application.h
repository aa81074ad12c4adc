#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/ui/MessageBox.h"

class TForm;

// The application object: one per process. Owns the message box answerer, knows the
// main form and runs the message loop.
class TApplication : public QObject {
    Q_OBJECT
public:
    // args are the command line as given (args[0] the program); a QApplication must exist.
    explicit TApplication(QStringList args);
    ~TApplication() override;

    void Initialize();

    // Constructs a form; the first form created this way becomes the main form.
    template <class T>
    void CreateForm(T*& ref) {
        ref = new T(nullptr);
        registerForm(ref);
    }
    TForm* MainForm() const;

    // Shows the main form, then processes events until Terminate. An end request already
    // pending still lets the main form be shown first.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Processes pending events once and returns.
    void ProcessMessages();

    QString ExeName() const { return exeName_; }
    void setExeName(const QString& path) { exeName_ = path; }
    // The i-th command-line argument, empty when missing.
    QString ParamStr(int index) const;
    int ParamCount() const { return static_cast<int>(args_.size()) - 1; }
    QString Title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }

    // The application message box: text, caption, icon and buttons; returns IDOK/IDYES/...
    MessageBoxResult MessageBox(const QString& text, const QString& caption, MessageBoxFlags flags);
    // The simple message box with an OK button and the application's title.
    void ShowMessage(const QString& text);
    // The general error report: a box with the error's own message.
    void ShowException(const std::exception& e);
    // Runs an event handler; an error escaping it goes to the general error report.
    void HandleEvent(const std::function<void()>& handler);

    void setAnswerer(std::shared_ptr<MessageBoxAnswerer> answerer);
    MessageBoxAnswerer& answerer() { return *answerer_; }

    // Called by the main form when it closes for good.
    void mainFormClosed();

private:
    void registerForm(TForm* form);

    QStringList args_;
    QString exeName_;
    QString title_;
    QPointer<TForm> mainForm_;
    bool terminated_ = false;
    bool running_ = false;
    std::shared_ptr<MessageBoxAnswerer> answerer_;
};

// The process's application object; set by the constructor, cleared by the destructor.
extern TApplication* Application;

// Shorthand for Application->ShowMessage.
void ShowMessage(const QString& text);
