// Alerts and action sheets. A shown alert lives in an alert-level window of
// its own (not a subview of the application's windows); a sheet in its own
// window too, anchored where it was shown from. Button taps report the
// button's index to the delegate (clicked, will dismiss, did dismiss) and to
// an optional callback; the tag tells the alerts of a screen apart.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/View.h"

namespace platform::ui {

class AlertView;
class ActionSheet;
class Window;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(AlertView&, int /*index*/) {}
  virtual void alertViewCancel(AlertView&) {}
  virtual void willPresentAlertView(AlertView&) {}
  virtual void didPresentAlertView(AlertView&) {}
  virtual void alertViewWillDismiss(AlertView&, int /*index*/) {}
  virtual void alertViewDidDismiss(AlertView&, int /*index*/) {}
  virtual bool alertViewShouldEnableFirstOtherButton(AlertView&) { return true; }
};

// What alerts and sheets share: a list of button titles, one of them the
// cancel button, taps by index or title, and touches kept from the screens
// below while shown.
class ButtonChoiceView : public View {
 public:
  using View::View;
  int addButtonWithTitle(const std::string& title);
  int numberOfButtons() const { return int(buttons_.size()); }
  std::string buttonTitleAtIndex(int i) const;
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int i) { cancelIndex_ = i; }
  bool isVisible() const { return visible_; }

  // Dismisses as if button `index` was chosen, without the clicked callback.
  void dismissWithClickedButtonIndex(int index, bool /*animated*/) { finish(index, false); }
  // A tap on button `index`: clicked, then will and did dismiss.
  virtual void userTapButton(int index) = 0;
  // A tap on the first button titled `title`; false when there is none.
  bool userTapButton(const std::string& title);

  void touchesBegan(const Touch&) override {}
  void touchesMoved(const Touch&) override {}
  void touchesEnded(const Touch&) override {}
  void touchesCancelled(const Touch&) override {}

 protected:
  virtual void finish(int index, bool clicked) = 0;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  bool visible_ = false;
};

class AlertView : public ButtonChoiceView {
 public:
  enum class Style { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };
  using Callback = std::function<void(AlertView&, int index)>;

  AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
            std::vector<std::string> otherButtonTitles = {});
  ~AlertView() override;
  const char* className() const override { return "AlertView"; }
  std::string describe() const override;

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  AlertViewDelegate* delegate() const { return delegate_; }
  void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
  // Runs after the delegate's clicked callback.
  void setCallback(Callback c) { callback_ = std::move(c); }
  Style alertViewStyle() const { return style_; }
  void setAlertViewStyle(Style s);
  // The text fields of the input styles (0: text or login, 1: password).
  TextField* textFieldAtIndex(int i) const;

  int firstOtherButtonIndex() const;
  // The button drawn bold, the one Return takes: the first other button, or
  // the only one (-1 without either, or when Return answers nothing).
  int defaultButtonIndex() const;
  // Off: no button answers Return, only a click does (Escape still
  // cancels). For questions that come from outside, while the person may be
  // typing into a field for something else.
  void setReturnAnswers(bool answers) { returnAnswers_ = answers; }

  void show();
  using ButtonChoiceView::userTapButton;
  // The first other button stays disabled while the delegate says so.
  void userTapButton(int index) override;

  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

  // Alerts on screen, oldest first.
  static std::vector<AlertView*> visibleAlerts();

 private:
  void finish(int index, bool clicked) override;
  std::string title_, message_;
  AlertViewDelegate* delegate_;
  Callback callback_;
  std::vector<std::shared_ptr<TextField>> fields_;
  std::vector<std::shared_ptr<Button>> buttonViews_;
  std::shared_ptr<Window> window_;
  Style style_ = Style::Default;
  bool returnAnswers_ = true;
};

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void actionSheetClickedButtonAtIndex(ActionSheet&, int /*index*/) {}
  virtual void actionSheetCancel(ActionSheet&) {}
  virtual void willPresentActionSheet(ActionSheet&) {}
  virtual void actionSheetWillDismiss(ActionSheet&, int /*index*/) {}
  virtual void actionSheetDidDismiss(ActionSheet&, int /*index*/) {}
};

class ActionSheet : public ButtonChoiceView {
 public:
  enum class Style { Automatic, Default, BlackTranslucent, BlackOpaque };
  using Callback = std::function<void(ActionSheet&, int index)>;

  // Buttons in the platform's order: destructive, others, cancel last.
  ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancelButtonTitle,
              std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles = {});
  ~ActionSheet() override;
  const char* className() const override { return "ActionSheet"; }
  std::string describe() const override;

  const std::string& title() const { return title_; }
  ActionSheetDelegate* delegate() const { return delegate_; }
  void setDelegate(ActionSheetDelegate* d) { delegate_ = d; }
  void setCallback(Callback c) { callback_ = std::move(c); }
  Style actionSheetStyle = Style::Automatic;
  int destructiveButtonIndex() const { return destructiveIndex_; }
  int firstOtherButtonIndex() const;
  // Where it was shown from, in screen space.
  const Rect& anchor() const { return anchor_; }

  void showInView(View* view);
  void showFromRect(const Rect& rect, View* inView, bool animated);
  void showFromBarButtonItem(const BarButtonItemPtr& item, bool animated);
  void showFromToolbar(View* toolbar) { showInView(toolbar); }
  void showFromTabBar(View* tabBar) { showInView(tabBar); }
  using ButtonChoiceView::userTapButton;
  void userTapButton(int index) override;
  // A tap outside the sheet: the cancel button's index (-1 without one).
  void userTapOutside();

  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;
  static std::vector<ActionSheet*> visibleSheets();

 private:
  // `anchorNow` gives the anchor in screen space again after the screen
  // turned (empty: it stays where it was).
  void present(const Rect& anchorInScreen, std::function<std::optional<Rect>()> anchorNow = {});
  // Below the anchor, else above it, inside the screen.
  void place();
  void finish(int index, bool clicked) override;
  std::string title_;
  ActionSheetDelegate* delegate_;
  std::function<std::optional<Rect>()> anchorNow_;
  Callback callback_;
  std::vector<std::shared_ptr<Button>> buttonViews_;
  std::shared_ptr<Window> window_;
  Rect anchor_;
  int destructiveIndex_ = -1;
};

// A desktop's keys for the dialog in front (an alert, a sheet, an alert
// controller): Return takes the default action (the first other button, or
// the only one; an alert controller's first default action), Escape the
// cancel action (a sheet closes as by a tap outside it). True when a dialog
// was in front and took the key (a default that is disabled, or an alert
// Return does not answer, takes it and does nothing); false when none is, and the key goes on to the field
// being edited.
enum class DialogKey { Return, Escape };
bool answerDialogKey(DialogKey key);

}  // namespace platform::ui
