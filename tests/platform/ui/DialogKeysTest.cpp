// A desktop's keys on the dialog in front: Return takes the default action
// and Escape the cancel action, for alerts, sheets and alert controllers;
// with no dialog in front the keys go on to the field being edited, while
// no other window stands over it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

struct Answers : AlertViewDelegate {
  void alertViewClickedButtonAtIndex(AlertView&, int index) override { clicked.push_back(index); }
  bool alertViewShouldEnableFirstOtherButton(AlertView& alert) override {
    auto* field = alert.textFieldAtIndex(0);
    return !field || !field->text().empty();
  }
  std::vector<int> clicked;
};

class DialogKeysTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    ui.settle();
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(DialogKeysTest, ReturnTakesTheDefaultButtonAndEscapeTheCancelOne) {
  const struct {
    const char* what;
    std::string cancel;
    std::vector<std::string> others;
    DialogKey key;
    int answered;  // -1: still shown
  } cases[] = {
      {"Login Failed, Return", "OK", {}, DialogKey::Return, 0},
      {"Login Failed, Escape", "OK", {}, DialogKey::Escape, 0},
      {"Switch Account, Return", "Cancel", {"Sign In"}, DialogKey::Return, 1},
      {"Switch Account, Escape", "Cancel", {"Sign In"}, DialogKey::Escape, 0},
      {"a notice without cancel, Escape", "", {"OK"}, DialogKey::Escape, 0},
      {"a choice without cancel, Escape", "", {"Yes", "No"}, DialogKey::Escape, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answers answers;
    auto alert = make<AlertView>("Title", "Message", &answers, c.cancel, c.others);
    alert->show();
    // The button drawn bold is the one Return takes, and only that one.
    std::vector<std::string> bold;
    for (const auto& view : alert->subviews())
      if (auto* button = dynamic_cast<Button*>(view.get()); button && button->titleLabel()->font().bold)
        bold.push_back(button->currentTitle());
    if (c.key == DialogKey::Return && c.answered >= 0) {
      EXPECT_EQ(bold, std::vector<std::string>{alert->buttonTitleAtIndex(c.answered)});
    }
    EXPECT_TRUE(answerDialogKey(c.key)) << "a dialog in front takes the key";
    if (c.answered < 0) {
      EXPECT_TRUE(answers.clicked.empty());
      EXPECT_TRUE(alert->isVisible());
      alert->dismissWithClickedButtonIndex(0, false);
    } else {
      EXPECT_EQ(answers.clicked, std::vector<int>{c.answered});
      EXPECT_FALSE(alert->isVisible());
    }
  }
  EXPECT_FALSE(answerDialogKey(DialogKey::Return)) << "no dialog: the key goes on";
  EXPECT_FALSE(answerDialogKey(DialogKey::Escape));
}

TEST_F(DialogKeysTest, ReturnInADialogsFieldSubmitsItOnceItMaySubmit) {
  Answers answers;
  auto name = make<AlertView>("Display Name", "", &answers, "Cancel", std::vector<std::string>{"Submit"});
  name->setAlertViewStyle(AlertView::Style::PlainTextInput);
  name->show();
  TextField* field = name->textFieldAtIndex(0);
  ASSERT_TRUE(field->becomeFirstResponder());
  // Empty: Submit is off, and Return leaves the dialog as it is.
  EXPECT_TRUE(answerDialogKey(DialogKey::Return));
  EXPECT_TRUE(name->isVisible());
  EXPECT_TRUE(ui.typeText(field, "Bob B."));
  EXPECT_TRUE(answerDialogKey(DialogKey::Return));
  EXPECT_EQ(answers.clicked, std::vector<int>{1});
  EXPECT_FALSE(name->isVisible());
  EXPECT_EQ(field->text(), "Bob B.");
}

TEST_F(DialogKeysTest, OnlyTheDialogInFrontIsAnswered) {
  Answers first, second;
  auto below = make<AlertView>("Below", "", &first, "OK");
  below->show();
  auto front = make<AlertView>("Front", "", &second, "Cancel", std::vector<std::string>{"Go"});
  front->show();
  EXPECT_TRUE(answerDialogKey(DialogKey::Escape));
  EXPECT_EQ(second.clicked, std::vector<int>{0});
  EXPECT_TRUE(first.clicked.empty());
  EXPECT_TRUE(below->isVisible());
  EXPECT_TRUE(answerDialogKey(DialogKey::Return));
  EXPECT_EQ(first.clicked, std::vector<int>{0});
}

TEST_F(DialogKeysTest, EscapeClosesASheetAndReturnLeavesIt) {
  int chosen = -2;
  auto sheet = make<ActionSheet>("My Avatar", nullptr, "Cancel", "", std::vector<std::string>{"Take Photo"});
  sheet->setCallback([&](ActionSheet&, int index) { chosen = index; });
  sheet->showInView(root->view());
  EXPECT_TRUE(answerDialogKey(DialogKey::Return));
  EXPECT_TRUE(sheet->isVisible()) << "a sheet has no default";
  EXPECT_TRUE(answerDialogKey(DialogKey::Escape));
  EXPECT_EQ(chosen, sheet->cancelButtonIndex());
  EXPECT_FALSE(sheet->isVisible());
}

TEST_F(DialogKeysTest, AnAlertControllerTakesItsDefaultAndCancelActions) {
  std::vector<std::string> ran;
  auto present = [&](AlertController::Style style) {
    auto c = AlertController::alertControllerWithTitle("Resend", "Not sent.", style);
    c->addAction({"Cancel", AlertAction::Style::Cancel, [&] { ran.push_back("cancel"); }});
    c->addAction({"Delete", AlertAction::Style::Destructive, [&] { ran.push_back("delete"); }});
    c->addAction({"Try Again", AlertAction::Style::Default, [&] { ran.push_back("again"); }});
    root->presentViewController(c, false);
    ui.settle();
    return c;
  };
  present(AlertController::Style::Alert);
  EXPECT_TRUE(answerDialogKey(DialogKey::Return));
  ui.settle();
  EXPECT_EQ(ran, std::vector<std::string>{"again"});
  EXPECT_EQ(root->presentedViewController(), nullptr);

  present(AlertController::Style::Alert);
  EXPECT_TRUE(answerDialogKey(DialogKey::Escape));
  ui.settle();
  EXPECT_EQ(ran.back(), "cancel");

  present(AlertController::Style::ActionSheet);
  EXPECT_TRUE(answerDialogKey(DialogKey::Escape));
  ui.settle();
  EXPECT_EQ(ran.back(), "cancel");
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// Editing ends however the person leaves the field, and the field hears it
// each time (its value is taken then): another field, the screen's Done
// dismissing it, the field's row or page leaving the window.
TEST_F(DialogKeysTest, EveryWayOutOfAFieldEndsItsEditing) {
  std::vector<std::string> ended;
  auto fieldIn = [&](View* parent, const std::string& name) {
    auto f = make<TextField>(Rect(0, 60.0 * double(parent->subviews().size()), 200, 40));
    f->addTarget(ControlEvent::EditingDidEnd, [&ended, name](Control& c) {
      ended.push_back(name + "=" + static_cast<TextField&>(c).text());
    });
    parent->addSubview(f);
    return f;
  };
  auto page = std::make_shared<ViewController>();
  page->view();
  auto port = fieldIn(page->view(), "port");
  auto host = fieldIn(page->view(), "host");
  root->presentViewController(page, false);
  ui.settle();

  // Tab: another field takes the keyboard.
  ASSERT_TRUE(ui.typeText(port.get(), "19601"));
  ASSERT_TRUE(ui.pressKey(Key::Tab));
  ASSERT_TRUE(host->isFirstResponder());
  EXPECT_EQ(ended, std::vector<std::string>{"port=19601"});

  // The row leaving the window (a table reloading, a page popped).
  ended.clear();
  ASSERT_TRUE(ui.typeText(host.get(), "proxy"));
  host->removeFromSuperview();
  EXPECT_EQ(ended, std::vector<std::string>{"host=proxy"});
  EXPECT_EQ(Responder::currentFirstResponder(), nullptr);

  // Done: the page is dismissed with the field still being edited.
  ended.clear();
  ASSERT_TRUE(ui.typeText(port.get(), "0"));
  root->dismissViewController(true);
  EXPECT_EQ(ended, std::vector<std::string>{"port=196010"}) << "taken at once, not after the animation";
  ui.settle();
  EXPECT_EQ(ended.size(), 1u) << "heard once";
}

// Keys go only to what is on screen: a field a window stands over (a call's
// page over the dial pad) takes no text, Return, Backspace nor Tab, and
// takes them again once that window goes; a window beside it changes nothing.
TEST_F(DialogKeysTest, AFieldUnderAnotherWindowTakesNoKeys) {
  std::vector<std::string> returned;
  auto number = make<TextField>(Rect(20, 100, 300, 40));
  number->addTarget(ControlEvent::EditingDidEndOnExit, [&](Control& c) {
    returned.push_back(static_cast<TextField&>(c).text());
  });
  auto other = make<TextField>(Rect(20, 200, 300, 40));
  root->view()->addSubview(number);
  root->view()->addSubview(other);
  ui.settle();
  ASSERT_TRUE(ui.tap(number.get()));
  ASSERT_TRUE(number->isFirstResponder());
  ASSERT_TRUE(ui.typeKeys("01"));

  const struct {
    const char* what;
    Rect frame;
    bool covers;
  } cases[] = {
      {"a window over the whole screen", Screen::bounds(), true},
      {"a window over the field's middle", Rect(100, 80, 100, 80), true},
      {"a window beside the field", Rect(400, 500, 100, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto front = make<Window>(c.frame);
    auto page = std::make_shared<ViewController>();
    front->setRootViewController(page);
    front->makeKeyAndVisible();
    ui.settle();
    EXPECT_EQ(ui.typeKeys("2"), !c.covers);
    EXPECT_EQ(ui.pressKey(Key::Backspace), !c.covers);
    EXPECT_EQ(ui.pressKey(Key::Return), !c.covers);
    EXPECT_EQ(number->text(), "01") << "typed and taken back, or untouched";
    EXPECT_EQ(returned.size(), c.covers ? 0u : 1u) << "Return dials only a field in sight";
    if (!c.covers) {
      ASSERT_TRUE(ui.tap(number.get()));
    }
    if (c.covers) {
      // Tab moves only to a field in sight: the other one unless covered too.
      bool otherInSight = !c.frame.contains(Point{170, 220});
      EXPECT_EQ(ui.pressKey(Key::Tab), otherInSight);
      EXPECT_EQ(other->isFirstResponder(), otherInSight);
    }
    front->setHidden(true);
    ui.settle();
    if (!number->isFirstResponder()) {
      ASSERT_TRUE(ui.tap(number.get()));
    }
    EXPECT_TRUE(ui.typeKeys("3")) << "in sight again";
    EXPECT_TRUE(ui.pressKey(Key::Backspace));
    EXPECT_EQ(number->text(), "01");
    returned.clear();
  }
}

}  // namespace
}  // namespace platform::ui
