// The main window's registration indicator: what it reads in each state the
// SIP service reports, that it follows the registration notifications, and
// that it stays in sight above the tab screens and in both orientations.
#include <gtest/gtest.h>

#include <string>

#include "iPad/UI/app/RegistrationStatusView.h"
#include "tests/iPad/UI/app/login/LoginFixture.h"

namespace {

using namespace logintest;
using app::RegistrationStatusView;
using platform::ui::Color;

class RegistrationStatusViewTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    launch();
    config().setStringWithKey(IDENTITY_IMPI, std::string("1001"));
    login().hide();
    ui_.advance(0.5);
  }
  RegistrationStatusView* indicator() {
    return dynamic_cast<RegistrationStatusView*>(ui_.findByAccessibilityLabel("registration-status"));
  }
};

TEST_F(RegistrationStatusViewTest, ReadsTheStateOfEachRegistrationEvent) {
  ASSERT_NE(indicator(), nullptr) << ui_.dump();
  EXPECT_EQ(indicator()->window(), shell_->window());
  EXPECT_EQ(indicator()->text(), "Not registered");
  struct Case {
    NgnConnectionState state;
    NgnRegistrationEventType event;
    const char* text;
    Color dot;
  } cases[] = {
      {CONN_STATE_CONNECTING, REGISTRATION_INPROGRESS, "Connecting...", RegistrationStatusView::connectingColor()},
      {CONN_STATE_CONNECTED, REGISTRATION_OK, "Registered as 1001", RegistrationStatusView::registeredColor()},
      {CONN_STATE_TERMINATED, REGISTRATION_NOK, "Not registered", RegistrationStatusView::notRegisteredColor()},
      {CONN_STATE_CONNECTED, REGISTRATION_OK, "Registered as 1001", RegistrationStatusView::registeredColor()},
      {CONN_STATE_TERMINATED, UNREGISTRATION_OK, "Not registered", RegistrationStatusView::notRegisteredColor()},
  };
  for (const Case& c : cases) {
    scripted_->state = c.state;
    postRegistrationEvent(c.event);
    ui_.settle();
    EXPECT_EQ(indicator()->text(), c.text) << "event " << c.event;
    EXPECT_EQ(indicator()->dotColor(), c.dot) << "event " << c.event;
    EXPECT_NE(ui_.findLabel(c.text), nullptr) << "event " << c.event;
  }
}

TEST_F(RegistrationStatusViewTest, StaysInTheTopRightCornerAboveEveryTabInBothOrientations) {
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  auto tabs = shell_->tabBarController();
  for (int orientation : {static_cast<int>(platform::ui::Orientation::Portrait),
                          static_cast<int>(platform::ui::Orientation::LandscapeLeft)}) {
    ui_.app().setDeviceOrientation(orientation);
    for (int tab = 0; tab < static_cast<int>(tabs->viewControllers().size()); ++tab) {
      tabs->setSelectedIndex(tab);
      ui_.settle();
      RegistrationStatusView* view = indicator();
      ASSERT_NE(view, nullptr);
      EXPECT_TRUE(ui_.isOnScreen(view)) << "tab " << tab;
      platform::ui::Rect frame = view->convertRect(view->bounds(), nullptr);
      platform::ui::Rect window = shell_->window()->bounds();
      EXPECT_NEAR(frame.origin.x + frame.size.width, window.size.width - RegistrationStatusView::kRightMargin, 0.5)
          << "tab " << tab << " orientation " << orientation;
      // Nothing the tab shows lies over it.
      platform::ui::Point middle{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
      platform::ui::View* hit = shell_->window()->hitTest(middle);
      bool inside = false;
      for (platform::ui::View* v = hit; v; v = v->superview()) inside = inside || v == view;
      EXPECT_TRUE(inside) << "tab " << tab;
    }
  }
}

}  // namespace
