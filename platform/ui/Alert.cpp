/*
 * Shows alerts and action sheets in windows of their own and routes taps and keys to the one in
 * front. Showing builds button views from the list of titles, puts the dialog in a new window and
 * enters it in a process-wide list, which keeps it alive while the caller holds nothing. Button
 * taps, taps outside a sheet and keys end in finish(), which reports to the delegate and callback,
 * takes the window down and drops the list entry. answerDialogKey() uses the same lists to find
 * the dialog in the front window, then tries pop-overs and alert controllers.
 */
#include "platform/ui/Alert.h"

#include <algorithm>

#include "platform/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The lists outlive static destruction: an alert still up when the
// process ends holds its window and the window it, which no destructor at
// exit would undo.
std::vector<std::shared_ptr<AlertView>>& shownAlerts() {
  static auto* v = new std::vector<std::shared_ptr<AlertView>>();
  return *v;
}

std::vector<std::shared_ptr<ActionSheet>>& shownSheets() {
  static auto* v = new std::vector<std::shared_ptr<ActionSheet>>();
  return *v;
}

// Covers the screen under an alert or a sheet; swallows touches, or hands
// taps on it to `tapped`.
class Backdrop : public View {
 public:
  explicit Backdrop(std::function<void()> tapped) : View(Screen::bounds()), tapped_(std::move(tapped)) {
    // Its window takes the screen's new shape as the device turns.
    setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  }
  const char* className() const override { return "Backdrop"; }
  void touchesBegan(const Touch&) override {}
  void touchesMoved(const Touch&) override {}
  void touchesEnded(const Touch&) override {
    // Calls a copy: the tap may dismiss the sheet, which lets go of the window holding this
    // backdrop and its tapped_ while the call is still running.
    if (auto t = tapped_) t();
  }
  void touchesCancelled(const Touch&) override {}

 private:
  std::function<void()> tapped_;
};

std::shared_ptr<Button> alertButton(const std::string& title, bool bold, Color color) {
  auto b = make<Button>(Rect(), Button::Type::System);
  b->setTitle(title);
  b->setTitleColor(color);
  b->titleLabel()->setFont(bold ? Font::boldSystem(17) : Font::system(17));
  return b;
}

}  // namespace

// ---- ButtonChoiceView --------------------------------------------------------------------

int ButtonChoiceView::addButtonWithTitle(const std::string& title) {
  // Only the title is stored here. The button views are built when the dialog is shown, so a title
  // added later has no view until the next showing.
  buttons_.push_back(title);
  return int(buttons_.size()) - 1;
}

std::string ButtonChoiceView::buttonTitleAtIndex(int i) const {
  return i >= 0 && i < numberOfButtons() ? buttons_[size_t(i)] : std::string();
}

bool ButtonChoiceView::userTapButton(const std::string& title) {
  // With equal titles the lowest index is tapped. True means the title was found, not that the
  // dialog closed: an alert may still refuse the tap on its first other button.
  for (int i = 0; i < numberOfButtons(); ++i)
    if (buttons_[size_t(i)] == title) {
      userTapButton(i);
      return true;
    }
  return false;
}

// ---- AlertView -------------------------------------------------------------------------

AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
                     std::vector<std::string> others)
    : ButtonChoiceView(Rect(0, 0, 270, 120)),
      title_(std::move(title)),
      message_(std::move(message)),
      delegate_(delegate) {
  setBackgroundColor(Color::white(0.97));
  layer().cornerRadius = 8;
  // Cancel takes index 0 and moves the others up by one: cancel "No" with others "Yes" and "Later"
  // gives 0, 1 and 2. Without a cancel title cancelIndex_ stays -1 and the others start at 0.
  if (!cancelButtonTitle.empty()) {
    buttons_.push_back(cancelButtonTitle);
    cancelIndex_ = 0;
  }
  for (auto& o : others) buttons_.push_back(o);
}

AlertView::~AlertView() = default;

std::string AlertView::describe() const {
  std::string s = "title=\"" + title_ + "\" message=\"" + message_ + "\" buttons=[";
  for (size_t i = 0; i < buttons_.size(); ++i) s += (i ? "," : "") + ("\"" + buttons_[i] + "\"");
  return s + "]";
}

void AlertView::setAlertViewStyle(Style s) {
  style_ = s;
  // The old fields are dropped and new ones made even when the style stays the same, so typed text
  // is lost and pointers from textFieldAtIndex() are no longer to be used.
  for (auto& f : fields_) f->removeFromSuperview();
  fields_.clear();
  int n = s == Style::Default ? 0 : s == Style::LoginAndPasswordInput ? 2 : 1;
  for (int i = 0; i < n; ++i) {
    auto f = make<TextField>(Rect(0, 0, 240, 28));
    f->setBorderStyle(BorderStyle::Line);
    f->setFont(Font::system(15));
    f->setBackgroundColor(Color::whiteColor());
    if (s == Style::SecureTextInput || (s == Style::LoginAndPasswordInput && i == 1)) f->secureTextEntry = true;
    if (s == Style::LoginAndPasswordInput) f->setPlaceholder(i == 0 ? "Login" : "Password");
    fields_.push_back(f);
    addSubview(f);
  }
}

TextField* AlertView::textFieldAtIndex(int i) const {
  return i >= 0 && i < int(fields_.size()) ? fields_[size_t(i)].get() : nullptr;
}

int AlertView::firstOtherButtonIndex() const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancelIndex_) return i;
  return -1;
}

int AlertView::defaultButtonIndex() const {
  if (!returnAnswers_) return -1;
  // Cancel 0 and one other button give 1. A lone cancel button gives -1 here, and the fallback
  // below then picks 0. No buttons at all give -1.
  const int other = firstOtherButtonIndex();
  return other >= 0 ? other : (numberOfButtons() == 1 ? 0 : -1);
}

std::vector<AlertView*> AlertView::visibleAlerts() {
  std::vector<AlertView*> v;
  // The pointers are a snapshot and own nothing; one is good only as long as something else, such
  // as the list, keeps its alert.
  for (auto& a : shownAlerts()) v.push_back(a.get());
  return v;
}

void AlertView::show() {
  UI_MAIN_THREAD();
  if (visible_) return;
  // The alert must already be owned by a shared_ptr, as one on the stack has no shared_from_this()
  // to give.
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  // Told before the button views are built, so titles the delegate adds or changes here still
  // show.
  if (delegate_) delegate_->willPresentAlertView(*this);
  for (auto& b : buttonViews_) b->removeFromSuperview();
  buttonViews_.clear();
  for (int i = 0; i < numberOfButtons(); ++i) {
    // Bold marks what Return does: a person reading Cancel as the default
    // would otherwise confirm a call or a switch of account by Return.
    auto b = alertButton(buttons_[size_t(i)], i == defaultButtonIndex(), Color::systemBlue());
    // The handler holds a plain `this`: a shared pointer would make the alert own itself through
    // its own buttons.
    b->addTarget(ControlEvent::TouchUpInside, [this, i](Control&) { userTapButton(i); });
    buttonViews_.push_back(b);
    addSubview(b);
  }
  window_ = make<Window>(Screen::bounds());
  window_->setWindowLevel(WindowLevel::Alert);
  auto backdrop = make<Backdrop>(nullptr);
  backdrop->setBackgroundColor(Color::white(0, 0.4));
  window_->addSubview(backdrop);
  layoutSubviews();
  Rect sb = Screen::bounds();
  setCenter({sb.midX(), sb.midY()});
  // Equal flexible margins keep the box in the middle as the screen turns.
  setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin |
                      autoresizing::FlexibleTopMargin | autoresizing::FlexibleBottomMargin);
  window_->addSubview(self);
  visible_ = true;
  // From here the list and the window both hold the alert, and the alert holds its window. Only
  // finish() undoes that ring, so each way of closing has to go through it.
  shownAlerts().push_back(self);
  window_->show();
  // As the platform's alerts do: the keyboard goes to the first field, so
  // what the person types lands in it.
  if (!fields_.empty()) fields_.front()->becomeFirstResponder();
  if (delegate_) delegate_->didPresentAlertView(*this);
}

void AlertView::layoutSubviews() {
  double w = 270, y = 16;
  // Text is wrapped to 238, the width of 270 less 16 on each side. With a title 20 high and a
  // message 32 high, y becomes 16 + 20 + 4 + 32 + 12 = 84, and the buttons start at 88 when there
  // are no fields.
  Size t = measureText(title_, Font::boldSystem(17), w - 32);
  Size m = measureText(message_, Font::system(13), w - 32);
  y += t.height + (message_.empty() ? 0 : 4 + m.height) + 12;
  for (auto& f : fields_) {
    f->setFrame(Rect(16, y, w - 32, 28));
    y += 34;
  }
  y += 4;
  // Exactly two buttons share one row, 135 wide each; any other number is stacked. With buttons
  // starting at 88, two make the box 132 high and three make it 220.
  bool sideBySide = buttonViews_.size() == 2;
  for (size_t i = 0; i < buttonViews_.size(); ++i) {
    if (sideBySide)
      buttonViews_[i]->setFrame(Rect(i * w / 2, y, w / 2, 44));
    else
      buttonViews_[i]->setFrame(Rect(0, y + 44 * double(i), w, 44));
  }
  double h = y + (sideBySide ? 44 : 44 * double(buttonViews_.size()));
  // The centre is read before the size changes and put back after, so the box grows evenly about
  // its middle instead of drifting at each layout.
  Point c = center();
  setBounds(Rect(0, 0, w, h));
  setCenter(c);
}

void AlertView::draw(GraphicsContext& g, const Rect& b) const {
  // Measures again with the same fonts, margins and gap as layoutSubviews(). The two must change
  // together, or the text would run into the fields and buttons placed there.
  double w = b.width(), y = 16;
  Size t = measureText(title_, Font::boldSystem(17), w - 32);
  g.drawText(title_, Rect(16, y, w - 32, t.height), Font::boldSystem(17), Color::black(), TextAlignment::Center,
             LineBreakMode::WordWrap, 0, false);
  y += t.height + 4;
  Size m = measureText(message_, Font::system(13), w - 32);
  g.drawText(message_, Rect(16, y, w - 32, m.height), Font::system(13), Color::black(), TextAlignment::Center,
             LineBreakMode::WordWrap, 0, false);
  for (auto& bv : buttonViews_) {
    Rect f = bv->frame();
    g.line({0, f.y() + 0.5}, {w, f.y() + 0.5}, Color::white(0.8), 1);
    // Only the right-hand button of a pair has x above 0, so the upright divider is drawn just for
    // the side-by-side row.
    if (f.x() > 0) g.line({f.x() + 0.5, f.y()}, {f.x() + 0.5, f.maxY()}, Color::white(0.8), 1);
  }
}

void AlertView::finish(int index, bool clicked) {
  if (!visible_) return;
  // Dropping the window and the list entry below may release the last other owners; this pointer
  // keeps the alert alive through the final delegate call.
  auto self = shared_from_this();
  if (clicked) {
    if (delegate_) delegate_->alertViewClickedButtonAtIndex(*this, index);
    // Copied first, so a handler that calls setCallback() does not replace the function it is
    // running in.
    if (auto cb = callback_) cb(*this, index);
  }
  if (delegate_) delegate_->alertViewWillDismiss(*this, index);
  for (auto& f : fields_) f->resignFirstResponder();
  removeFromSuperview();
  if (window_) window_->hide();
  window_.reset();
  // Cleared, together with the list entry, before the did-dismiss call: the delegate can then show
  // this alert again, which show() would ignore while visible_ is true.
  visible_ = false;
  auto& v = shownAlerts();
  v.erase(std::remove_if(v.begin(), v.end(), [this](auto& a) { return a.get() == this; }), v.end());
  if (delegate_) delegate_->alertViewDidDismiss(*this, index);
}

void AlertView::userTapButton(int index) {
  if (index < 0 || index >= numberOfButtons()) return;
  // Only the first other button is put to the delegate. A refusal leaves the alert up and reports
  // nothing, and Return meets the same check because answerAlert() comes through here.
  if (index != cancelIndex_ && index == firstOtherButtonIndex() && delegate_ &&
      !delegate_->alertViewShouldEnableFirstOtherButton(*this))
    return;
  finish(index, true);
}

// ---- ActionSheet -----------------------------------------------------------------------------

ActionSheet::ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancel, std::string destructive,
                         std::vector<std::string> others)
    : ButtonChoiceView(Rect(0, 0, 320, 100)), title_(std::move(title)), delegate_(delegate) {
  setBackgroundColor(Color::white(0.97));
  layer().cornerRadius = 8;
  // Indices follow what is present: destructive "Delete", others "Copy" and "Move" and a cancel
  // give 0, 1, 2 and 3. Without the destructive title the others start at 0 and the cancel is 2.
  if (!destructive.empty()) {
    destructiveIndex_ = 0;
    buttons_.push_back(destructive);
  }
  for (auto& o : others) buttons_.push_back(o);
  if (!cancel.empty()) {
    // The size before the push is the index the cancel button is about to get.
    cancelIndex_ = int(buttons_.size());
    buttons_.push_back(cancel);
  }
}

ActionSheet::~ActionSheet() = default;

std::string ActionSheet::describe() const {
  std::string s = "title=\"" + title_ + "\" buttons=[";
  for (size_t i = 0; i < buttons_.size(); ++i) s += (i ? "," : "") + ("\"" + buttons_[i] + "\"");
  return s + "]";
}

int ActionSheet::firstOtherButtonIndex() const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancelIndex_ && i != destructiveIndex_) return i;
  return -1;
}

std::vector<ActionSheet*> ActionSheet::visibleSheets() {
  std::vector<ActionSheet*> v;
  for (auto& s : shownSheets()) v.push_back(s.get());
  return v;
}

namespace {
// Where `rect` of `view` is on the screen now (`centre`: the middle of the
// view's bounds as they are now, which a turn changes); nothing once the
// view has gone or left its window.
std::function<std::optional<Rect>()> followView(View* view, Rect rect, bool centre) {
  // An empty function tells present() that there is nothing to follow, so the anchor stays as
  // first given.
  if (!view) return {};
  // Weak, so that a sheet on screen does not keep the view it was shown from alive.
  std::weak_ptr<View> weak = view->weak_from_this();
  return [weak, rect, centre]() -> std::optional<Rect> {
    auto v = weak.lock();
    if (!v || !v->window()) return std::nullopt;
    Rect r = v->convertRect(centre ? v->bounds() : rect, nullptr);
    // The middle is a rectangle without size, so place() measures from that point: a view filling
    // 1024 by 768 gives (512, 384), and a sheet that fits below starts at y 394.
    return centre ? Rect(r.midX(), r.midY(), 0, 0) : r;
  };
}
}  // namespace

void ActionSheet::showInView(View* view) {
  Rect r = view ? view->convertRect(view->bounds(), nullptr) : Screen::bounds();
  present(Rect(r.midX(), r.midY(), 0, 0), followView(view, Rect(), true));
}

void ActionSheet::showFromRect(const Rect& rect, View* inView, bool) {
  present(inView ? inView->convertRect(rect, nullptr) : rect, followView(inView, rect, false));
}

void ActionSheet::showFromBarButtonItem(const BarButtonItemPtr& item, bool) {
  // Without an item, or with one that has no view, the anchor is the middle of the screen's top
  // edge and does not follow anything.
  View* v = item ? item->view() : nullptr;
  present(v ? v->convertRect(v->bounds(), nullptr) : Rect(Screen::bounds().midX(), 0, 0, 0),
          followView(v, v ? v->bounds() : Rect(), false));
}

void ActionSheet::present(const Rect& anchor, std::function<std::optional<Rect>()> anchorNow) {
  UI_MAIN_THREAD();
  if (visible_) return;
  auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
  anchor_ = anchor;
  anchorNow_ = std::move(anchorNow);
  // As with alerts, the delegate may still add buttons here, before their views are made.
  if (delegate_) delegate_->willPresentActionSheet(*this);
  for (auto& b : buttonViews_) b->removeFromSuperview();
  buttonViews_.clear();
  for (int i = 0; i < numberOfButtons(); ++i) {
    auto b = alertButton(buttons_[size_t(i)], i == cancelIndex_,
                         i == destructiveIndex_ ? Color::red() : Color::systemBlue());
    b->addTarget(ControlEvent::TouchUpInside, [this, i](Control&) { userTapButton(i); });
    buttonViews_.push_back(b);
    addSubview(b);
  }
  window_ = make<Window>(Screen::bounds());
  // One level below the alerts, so an alert raised while a sheet is up covers it.
  window_->setWindowLevel(WindowLevel::Alert - 1);
  // Shared by the backdrop's tap and the rotation observer, so neither becomes another owner of
  // the sheet.
  std::weak_ptr<ActionSheet> weak = self;
  window_->addSubview(make<Backdrop>([weak] {
    if (auto s = weak.lock()) s->userTapOutside();
  }));
  // Layout has to come first: it sets the height from the buttons, and place() works from that
  // size.
  layoutSubviews();
  place();
  window_->addSubview(self);
  visible_ = true;
  shownSheets().push_back(self);
  window_->show();
  // As the screen turns the anchor moves (or the old place falls off the
  // screen): the sheet follows it.
  auto follow = [weak](const platform::Notification&) {
    auto s = weak.lock();
    if (!s || !s->visible_) return;
    // When the view is gone the last anchor is kept; place() still runs, to bring the sheet inside
    // the screen's new bounds.
    if (s->anchorNow_)
      if (auto r = s->anchorNow_()) s->anchor_ = *r;
    s->place();
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kApplicationDidChangeStatusBarOrientationNotification, follow);
}

void ActionSheet::place() {
  Rect sb = Screen::bounds();
  Size sz = bounds().size;
  // Below the anchor, else above it, never under the status bar.
  Rect bar = Screen::statusBarFrame();
  bool barOnTop = bar.width() >= bar.height();
  double top = 10 + (barOnTop ? bar.maxY() : 0), left = 10 + (barOnTop ? 0 : bar.maxX());
  // The max keeps bottom from falling below top, as std::clamp needs its low bound to be no more
  // than its high one. A sheet taller than the screen therefore starts at top and runs off below.
  double bottom = std::max(top, sb.height() - 10 - sz.height);
  double x = std::clamp(anchor_.midX() - sz.width / 2, left, std::max(left, sb.width() - sz.width - 10));
  // On a 768 by 1024 screen with a status bar 20 high, top is 30, and a sheet 176 high has bottom
  // 838. An anchor from y 900 to 944 asks for 954, which is too low, so the sheet goes above it at
  // 900 - 176 - 10 = 714.
  double y = anchor_.maxY() + 10;
  if (y > bottom) y = anchor_.minY() - sz.height - 10;
  y = std::clamp(y, top, bottom);
  setFrame(Rect(x, y, sz.width, sz.height));
}

void ActionSheet::layoutSubviews() {
  // The 40 is the title strip that draw() fills. Four buttons make the sheet 216 high with a title
  // and 176 without; an untitled sheet with no buttons still gets 44.
  double y = title_.empty() ? 0 : 40;
  for (auto& b : buttonViews_) {
    b->setFrame(Rect(0, y, 320, 44));
    y += 44;
  }
  // Only the size is decided here; the origin is kept because it belongs to place().
  Point o = frame().origin;
  setFrame(Rect(o.x, o.y, 320, std::max(44.0, y)));
}

void ActionSheet::draw(GraphicsContext& g, const Rect& b) const {
  if (!title_.empty())
    g.drawText(title_, Rect(10, 0, b.width() - 20, 40), Font::system(13), Color::gray(), TextAlignment::Center);
  for (auto& bv : buttonViews_)
    g.line({0, bv->frame().y() + 0.5}, {b.width(), bv->frame().y() + 0.5}, Color::white(0.8), 1);
}

void ActionSheet::finish(int index, bool clicked) {
  if (!visible_) return;
  auto self = shared_from_this();
  if (clicked) {
    if (delegate_) delegate_->actionSheetClickedButtonAtIndex(*this, index);
    if (auto cb = callback_) cb(*this, index);
  }
  if (delegate_) delegate_->actionSheetWillDismiss(*this, index);
  removeFromSuperview();
  if (window_) window_->hide();
  window_.reset();
  visible_ = false;
  // Following ends with the sheet: present() registers the observer at each showing, so one left
  // behind would add up when the same sheet is shown again.
  anchorNow_ = nullptr;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this, kApplicationDidChangeStatusBarOrientationNotification);
  auto& v = shownSheets();
  v.erase(std::remove_if(v.begin(), v.end(), [this](auto& s) { return s.get() == this; }), v.end());
  if (delegate_) delegate_->actionSheetDidDismiss(*this, index);
}

void ActionSheet::userTapButton(int index) {
  if (index >= 0 && index < numberOfButtons()) finish(index, true);
}

// Goes straight to finish(), as userTapButton() would drop the -1 of a sheet without a cancel
// button. Delegates and callbacks must therefore expect -1 as a clicked index.
void ActionSheet::userTapOutside() { finish(cancelIndex_, true); }

// ---- Keys ------------------------------------------------------------------------------------

namespace {

void answerAlert(AlertView& alert, DialogKey key) {
  const int cancel = alert.cancelButtonIndex();
  // The one button of an alert is both its default and its cancel.
  const int only = alert.numberOfButtons() == 1 ? 0 : -1;
  // With cancel 0 and another button 1, Return gives 1 and Escape 0. A single button that is not
  // the cancel answers both keys with 0. Two buttons without a cancel leave Escape at -1, and the
  // alert stays up.
  const int index = key == DialogKey::Return ? alert.defaultButtonIndex() : (cancel >= 0 ? cancel : only);
  if (index >= 0) alert.userTapButton(index);  // a disabled default stays as it is
}

void answerController(AlertController& controller, DialogKey key) {
  const auto& actions = controller.actions();
  if (key == DialogKey::Escape) {
    // A sheet's tap outside is its cancel; an alert has to have one.
    if (controller.preferredStyle() == AlertController::Style::ActionSheet) {
      controller.userTapOutside();
      return;
    }
    for (size_t i = 0; i < actions.size(); ++i)
      if (actions[i].style == AlertAction::Style::Cancel) {
        controller.userTapAction(i);
        return;
      }
    if (actions.size() == 1) controller.userTapAction(0);
    return;
  }
  // Return does nothing on a sheet-style controller. In an alert the first default action takes
  // it, or a lone action of whatever style; several actions with no default among them leave it
  // unanswered.
  if (controller.preferredStyle() != AlertController::Style::Alert) return;
  for (size_t i = 0; i < actions.size(); ++i)
    if (actions[i].style == AlertAction::Style::Default) {
      controller.userTapAction(i);
      return;
    }
  if (actions.size() == 1) controller.userTapAction(0);
}

}  // namespace

bool answerDialogKey(DialogKey key) {
  UI_MAIN_THREAD();
  auto windows = visibleWindows();
  if (windows.empty()) return false;
  // The last window in the list is taken as the one in front. A dialog in a window behind it gets
  // no key, even if it was shown later.
  Window* front = windows.back();
  for (auto it = shownAlerts().rbegin(); it != shownAlerts().rend(); ++it)
    if ((*it)->window() == front) {
      auto alert = *it;  // answering it lets the list go
      answerAlert(*alert, key);
      return true;
    }
  for (auto it = shownSheets().rbegin(); it != shownSheets().rend(); ++it)
    if ((*it)->window() == front) {
      // Held because closing the sheet erases the list entry `it` points at. Return is taken
      // without effect, so it does not reach a field behind the sheet.
      auto sheet = *it;
      if (key == DialogKey::Escape) sheet->userTapOutside();
      return true;
    }
  // Escape closes a pop-over as a tap beside it does (its delegate may
  // keep it); Return is the pop-over's content's. A field being typed into
  // in it is let go first, as Escape does everywhere.
  if (key == DialogKey::Escape) {
    Responder* typing = View::currentFirstResponder();
    const View* typed = dynamic_cast<EditableText*>(typing) ? dynamic_cast<View*>(typing) : nullptr;
    const auto popovers = PopoverController::visiblePopovers();
    for (auto it = popovers.rbegin(); it != popovers.rend(); ++it)
      if ((*it)->window() == front) {
        // False passes Escape on to the field being edited inside the pop-over, which stays open.
        if ((*it)->holds(typed)) return false;
        // Keeps the pop-over alive while the tap closes it.
        auto keep = (*it)->shared_from_this();
        keep->userTapOutside();
        return true;
      }
  }
  // An alert controller is presented in the screen's own window, over it.
  const auto& views = front->subviews();
  // Only the topmost view is looked at: its next responder is the controller when an alert
  // controller's view lies over the rest.
  if (!views.empty())
    if (auto* controller = dynamic_cast<AlertController*>(views.back()->nextResponder())) {
      auto keep = controller->shared_from_this();
      answerController(*controller, key);
      return true;
    }
  return false;
}

}  // namespace platform::ui
