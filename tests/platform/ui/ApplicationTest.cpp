/*
 * Drives a TApplication through its form life cycle, its message boxes and its command line. Each
 * test builds its own application, which takes the place of the global Application pointer until
 * TearDown puts the old one back. Message boxes go to the shared test answerer, which records
 * every box and returns scripted buttons.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>

#include "platform/core/Exception.h"
#include "platform/ui/Application.h"
#include "platform/ui/Form.h"
#include "support/TestApp.h"

namespace {

// Counts the create and show hooks and answers close requests with nextAction. Calling DoCreate in
// the constructor is what makes created reach 1.
class ProbeForm : public TForm {
public:
    explicit ProbeForm(QWidget* owner) : TForm(owner) { DoCreate(); }
    int created = 0;
    int shown = 0;
    TCloseAction nextAction = caHide;
    bool throwOnCreate = false;

protected:
    void FormCreate() override { ++created; }
    void FormShow() override { ++shown; }
    void FormClose(TCloseAction& action) override { action = nextAction; }
};

// A fresh application object per test so the main form starts unset.
class AppTest : public testing::Test {
protected:
    // The answerer is handed over with a deleter that does nothing, so the shared_ptr never frees
    // the object answerer() keeps.
    void SetUp() override {
        saved_ = Application;
        app_ = std::make_unique<TApplication>(QStringList{"/opt/tool/notices", "NOTUPDATE", "x"});
        app_->Initialize();
        app_->setAnswerer(std::shared_ptr<MessageBoxAnswerer>(&answerer(), [](auto*) {}));
    }
    // The application is destroyed before the saved global pointer is restored.
    void TearDown() override {
        app_.reset();
        Application = saved_;
    }
    TApplication* saved_ = nullptr;
    std::unique_ptr<TApplication> app_;
};

// The zero-delay timer only fires once Run has entered its loop, so the main form is already shown
// when it is closed.
TEST_F(AppTest, FirstCreatedFormIsMainAndClosingItEndsRun) {
    ProbeForm* first = nullptr;
    ProbeForm* second = nullptr;
    app_->CreateForm(first);
    app_->CreateForm(second);
    EXPECT_EQ(app_->MainForm(), first);
    EXPECT_EQ(first->created, 1);
    QTimer::singleShot(0, first, [first] { first->Close(); });
    app_->Run();
    EXPECT_EQ(first->shown, 1);
    EXPECT_TRUE(app_->Terminated());
    EXPECT_FALSE(first->isVisible());
    // The test owns forms made by CreateForm and deletes them itself.
    delete second;
    delete first;
}

// Terminate before Run still lets Run show the main form once; then Run returns, since the end was
// already asked for.
TEST_F(AppTest, EndRequestBeforeRunStillShowsMainForm) {
    ProbeForm* form = nullptr;
    app_->CreateForm(form);
    app_->Terminate();
    app_->Run();  // must return without waiting for a close
    EXPECT_EQ(form->shown, 1);
    delete form;
}

// caNone keeps the form open and makes Close return false; caFree hides the form and marks it
// released. Closing the main form with caHide ends the program.
TEST_F(AppTest, CloseActionsDecideWhatHappens) {
    ProbeForm* main = nullptr;
    app_->CreateForm(main);
    ProbeForm* other = nullptr;
    app_->CreateForm(other);
    other->Show();

    other->nextAction = caNone;
    EXPECT_FALSE(other->Close());
    EXPECT_TRUE(other->isVisible());

    other->nextAction = caFree;
    EXPECT_TRUE(other->Close());
    EXPECT_FALSE(other->isVisible());
    EXPECT_TRUE(other->Released());
    EXPECT_FALSE(app_->Terminated());  // only the main form ends the program

    main->Show();
    main->nextAction = caHide;
    main->Close();
    EXPECT_TRUE(app_->Terminated());
    delete other;
    delete main;
}

// The exception's own text becomes the box text with the error icon, and the handler run after it
// still runs.
TEST_F(AppTest, ErrorInHandlerIsReportedWithItsOwnMessageAndLoopGoesOn) {
    bool after = false;
    app_->HandleEvent([] { throw EConvertError("'20x1-01-01' is not a valid date"); });
    app_->HandleEvent([&] { after = true; });
    ASSERT_EQ(answerer().boxes().size(), 1);
    EXPECT_EQ(answerer().boxes()[0].text, "'20x1-01-01' is not a valid date");
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONERROR);
    EXPECT_TRUE(after);
}

// push queues the button the next box answers with; buttons() and icon() read the two parts of the
// flags apart.
TEST_F(AppTest, MessageBoxReturnsScriptedButtonAndRecordsBox) {
    answerer().push(IDNO);
    int r = app_->MessageBox("업데이트를 중지하시겠습니까?", "확인", MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(r, IDNO);
    EXPECT_EQ(answerer().boxes()[0].caption, "확인");
    EXPECT_EQ(answerer().boxes()[0].buttons(), MB_YESNO);
    EXPECT_EQ(answerer().boxes()[0].icon(), MB_ICONQUESTION);
    ShowMessage("삭제되었습니다.");
    EXPECT_EQ(answerer().boxes()[1].buttons(), MB_OK);
}

// ParamCount counts only the arguments after the program path, so index 3 is past the end and
// gives an empty string.
TEST_F(AppTest, ParamStr) {
    EXPECT_EQ(app_->ParamStr(1), "NOTUPDATE");
    EXPECT_EQ(app_->ParamStr(2), "x");
    EXPECT_EQ(app_->ParamStr(3), "");
    EXPECT_EQ(app_->ParamCount(), 2);
    EXPECT_FALSE(app_->ParamStr(0).isEmpty());
}

}  // namespace
