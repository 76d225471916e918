#include "platform/ui/TextInput.h"

#include <cstdio>
#include <functional>

#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/KeyboardOnScreen.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Window.h"

namespace platform::ui {

const char* const kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
const char* const kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
const char* const kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
const char* const kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
const char* const kKeyboardFrameBeginKey = "UIKeyboardFrameBeginUserInfoKey";
const char* const kKeyboardFrameEndKey = "UIKeyboardFrameEndUserInfoKey";
const char* const kKeyboardAnimationDurationKey = "UIKeyboardAnimationDurationUserInfoKey";
const char* const kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
const char* const kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";

namespace {

bool g_keyboardVisible = false;
bool g_keyboardOnScreen = true;  // false: a hardware keyboard, none drawn on the screen
bool g_switching = false;  // focus moves between text inputs: the keyboard stays

void postKeyboard(bool show) {
  Rect shown = keyboardFrame();
  Rect hidden = shown.offsetBy(0, shown.height());
  platform::Dictionary info{
      {kKeyboardFrameBeginKey, toString(show ? hidden : shown)},
      {kKeyboardFrameEndKey, toString(show ? shown : hidden)},
      {kKeyboardAnimationDurationKey, 0.25},
  };
  auto& nc = platform::NotificationCenter::defaultCenter();
  nc.post(show ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, nullptr, nullptr, info);
  g_keyboardVisible = show;
  nc.post(show ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, nullptr, nullptr, info);
}

void keyboardAppears() {
  if (!g_keyboardVisible) postKeyboard(true);
}

void keyboardGoes() {
  if (!g_switching && g_keyboardVisible) postKeyboard(false);
}

// Focus moving to a text input: the delegate's say, the responder chain,
// then the keyboard and the input's begin events.
bool focusInput(View& input, const std::function<bool()>& mayBegin, const std::function<void()>& began) {
  if (input.isFirstResponder()) return true;
  if (!input.canBecomeFirstResponder() || !mayBegin()) return false;
  auto keep = input.shared_from_this();
  g_switching = true;
  bool ok = input.Responder::becomeFirstResponder();
  g_switching = false;
  if (!ok) return false;
  keyboardAppears();
  began();
  return true;
}

// Focus leaving a text input; the keyboard stays when it moves to another.
bool releaseInput(View& input, const std::function<bool()>& mayEnd, const std::function<void()>& ended) {
  if (!input.isFirstResponder()) return true;
  if (!mayEnd()) return false;
  auto keep = input.shared_from_this();
  input.Responder::resignFirstResponder();
  ended();
  keyboardGoes();
  return true;
}

// Byte offset of the last UTF-8 character of `s`.
size_t lastCharStart(const std::string& s) {
  size_t i = s.size();
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Splits text into UTF-8 characters.
std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

void setKeyboardOnScreen(bool onScreen) { g_keyboardOnScreen = onScreen; }

Rect keyboardFrame() {
  Rect s = Screen::bounds();
  double h = !g_keyboardOnScreen ? 0 : s.width() > s.height() ? 352 : 264;
  return Rect(0, s.height() - h, s.width(), h);
}

bool isKeyboardVisible() { return g_keyboardVisible; }

void keyboardLostItsInput() { keyboardGoes(); }

void resetKeyboard() {
  g_keyboardVisible = false;
  g_switching = false;
}

Rect rectFromString(const std::string& s) {
  double x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(s.c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h) != 4) return Rect();
  return Rect(x, y, w, h);
}

Rect keyboardFrameEnd(const platform::Notification& n) {
  return rectFromString(n.userInfo[kKeyboardFrameEndKey].asString());
}

// ---- EditableText -----------------------------------------------------------------------

bool EditableText::replace(size_t location, size_t length, const std::string& replacement) {
  if (location > text_.size()) return false;
  length = std::min(length, text_.size() - location);
  if (!allowsChange(location, length, replacement)) return false;
  text_.replace(location, length, replacement);
  textDidChange();
  return true;
}

bool EditableText::typeCharacters(const std::string& text) {
  if (!beginTyping()) return false;
  for (auto& c : characters(text)) replace(text_.size(), 0, c);
  return true;
}

bool EditableText::deleteLastCharacter() {
  if (!beginTyping() || text_.empty()) return false;
  size_t at = lastCharStart(text_);
  return replace(at, text_.size() - at, "");
}

// ---- TextField --------------------------------------------------------------------------

TextField::TextField(Rect frame) : Control(frame) {}

std::string TextField::describe() const {
  std::string s = "text=\"" + (secureTextEntry ? std::string(text_.size(), '*') : text_) + "\"";
  if (text_.empty() && !placeholder_.empty()) s += " placeholder=\"" + placeholder_ + "\"";
  if (isFirstResponder()) s += " editing";
  return s;
}

void TextField::setLeftView(ViewPtr v, ViewMode) {
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = std::move(v);
  if (leftView_) addSubview(leftView_);
  setNeedsLayout();
}

void TextField::setRightView(ViewPtr v, ViewMode) {
  if (rightView_) rightView_->removeFromSuperview();
  rightView_ = std::move(v);
  if (rightView_) addSubview(rightView_);
  setNeedsLayout();
}

bool TextField::becomeFirstResponder() {
  UI_MAIN_THREAD();
  return focusInput(
      *this, [this] { return !delegate_ || delegate_->textFieldShouldBeginEditing(*this); },
      [this] {
        sendActions(ControlEvent::EditingDidBegin);
        if (delegate_) delegate_->textFieldDidBeginEditing(*this);
      });
}

bool TextField::resignFirstResponder() {
  return releaseInput(
      *this, [this] { return !delegate_ || delegate_->textFieldShouldEndEditing(*this); },
      [this] {
        sendActions(ControlEvent::EditingDidEnd);
        if (delegate_) delegate_->textFieldDidEndEditing(*this);
      });
}

bool TextField::allowsChange(size_t location, size_t length, const std::string& replacement) {
  return !delegate_ || delegate_->shouldChangeCharacters(*this, location, length, replacement);
}

void TextField::textDidChange() {
  sendActions(ControlEvent::EditingChanged);
  platform::NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
}

bool TextField::userType(const std::string& text) {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  return typeCharacters(text);
}

bool TextField::userDeleteBackward() { return deleteLastCharacter(); }

bool TextField::userClear() {
  if (delegate_ && !delegate_->textFieldShouldClear(*this)) return false;
  text_.clear();
  sendActions(ControlEvent::EditingChanged);
  return true;
}

void TextField::userPressReturn() {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  if (!becomeFirstResponder()) return;  // Return is pressed on the keyboard of the field being edited
  if (delegate_ && !delegate_->textFieldShouldReturn(*this)) return;
  sendActions(ControlEvent::EditingDidEndOnExit);
  if (hasTargets(ControlEvent::EditingDidEndOnExit)) resignFirstResponder();
}

void TextField::layoutSubviews() {
  Rect b = bounds();
  if (leftView_) {
    Rect f = leftView_->frame();
    leftView_->setFrame(Rect(0, (b.height() - f.height()) / 2, f.width(), f.height()));
  }
  if (rightView_) {
    Rect f = rightView_->frame();
    rightView_->setFrame(Rect(b.width() - f.width(), (b.height() - f.height()) / 2, f.width(), f.height()));
  }
}

void TextField::draw(GraphicsContext& g, const Rect& b) const {
  switch (border_) {
    case BorderStyle::RoundedRect:
      g.fillRoundedRect(b, 6, Color::whiteColor());
      g.strokeRoundedRect(b, 6, Color::white(0.75), 1);
      break;
    case BorderStyle::Line:
      g.strokeRect(b, Color::black(), 1);
      break;
    case BorderStyle::Bezel:
      g.strokeRect(b, Color::gray(), 2);
      break;
    case BorderStyle::None:
      break;
  }
  double left = leftView_ ? leftView_->frame().width() : (border_ == BorderStyle::None ? 0 : 7);
  double right = rightView_ ? rightView_->frame().width() : (border_ == BorderStyle::None ? 0 : 7);
  Rect r(b.x() + left, b.y(), std::max(0.0, b.width() - left - right), b.height());
  if (text_.empty())
    g.drawText(placeholder_, r, font_, Color::white(0.7), alignment_);
  else
    g.drawText(secureTextEntry ? std::string(characters(text_).size(), '*') : text_, r, font_, textColor_, alignment_);
  if (isFirstResponder()) {
    double x = r.x() + std::min(r.width(), measureText(text_, font_).width) + 1;
    g.line({x, b.midY() - font_.size * 0.6}, {x, b.midY() + font_.size * 0.6}, tintColor(), 2);
  }
}

// ---- TextView --------------------------------------------------------------------------------

TextView::TextView(Rect frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

std::string TextView::describe() const {
  std::string d = "text=\"" + text_ + "\"" + (isFirstResponder() ? " editing" : "");
  if (detectsLinks_) {
    std::string urls;
    for (const auto& link : detectLinks(text_)) urls += (urls.empty() ? "" : " ") + link.url;
    if (!urls.empty()) d += " links=\"" + urls + "\"";
  }
  return d;
}

Size TextView::contentSize() const {
  Size s = measureText(text_, font_, std::max(1.0, bounds().width() - 16));
  return {bounds().width(), s.height + 16};
}

bool TextView::becomeFirstResponder() {
  return focusInput(
      *this, [this] { return !delegate_ || delegate_->textViewShouldBeginEditing(*this); },
      [this] {
        if (delegate_) delegate_->textViewDidBeginEditing(*this);
      });
}

bool TextView::resignFirstResponder() {
  return releaseInput(
      *this, [this] { return !delegate_ || delegate_->textViewShouldEndEditing(*this); },
      [this] {
        if (delegate_) delegate_->textViewDidEndEditing(*this);
      });
}

bool TextView::allowsChange(size_t location, size_t length, const std::string& replacement) {
  return !delegate_ || delegate_->shouldChangeText(*this, location, length, replacement);
}

void TextView::textDidChange() {
  if (delegate_) delegate_->textViewDidChange(*this);
  platform::NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
}

bool TextView::userType(const std::string& text) {
  auto keep = shared_from_this();
  return typeCharacters(text);
}

bool TextView::userDeleteBackward() { return deleteLastCharacter(); }

void TextView::userPressReturn() {
  auto keep = shared_from_this();
  if (!beginTyping()) return;  // Return is pressed on the keyboard of the view being edited
  if (delegate_ && !delegate_->textViewShouldReturn(*this)) return;
  userType("\n");
}

namespace {
// Links as the platform draws them.
const Color kLinkColor = Color::rgb255(0, 122, 255);
}  // namespace

void TextView::draw(GraphicsContext& g, const Rect& b) const {
  std::vector<TextRun> runs;
  if (detectsLinks_)
    for (const auto& link : detectLinks(text_)) runs.push_back({link.start, link.length, kLinkColor, true});
  Rect r = textRect(b);
  // Being written with more lines than it shows, the view shows the last
  // ones: the line being typed, not the first.
  if (isFirstResponder()) {
    const double needed = measureText(text_, font_, std::max(1.0, r.width())).height;
    if (needed > r.height()) r = Rect(r.x(), r.y() - (needed - r.height()), r.width(), needed);
  }
  g.drawText(text_, r, font_, textColor_, alignment_, LineBreakMode::WordWrap, 0, false, runs);
}

std::optional<DetectedLink> TextView::linkAt(Point p) const {
  if (!detectsLinks_) return std::nullopt;
  auto links = detectLinks(text_);
  if (links.empty()) return std::nullopt;
  Rect r = textRect(bounds());
  auto index = textIndexAt(text_, font_, r.width(), Point{p.x - r.x(), p.y - r.y()});
  if (!index) return std::nullopt;
  for (const auto& link : links)
    if (*index >= link.start && *index < link.start + link.length) return link;
  return std::nullopt;
}

void TextView::touchesEnded(const Touch& t) {
  if (auto link = linkAt(t.locationInView(this))) {
    Application::shared().openURL(link->url);
    return;
  }
  becomeFirstResponder();
}

// ---- SearchBar ---------------------------------------------------------------------------------

SearchBar::SearchBar(Rect frame) : View(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 44})) {
  setBackgroundColor(Color::white(0.9));
  field_ = make<TextField>();
  field_->setBorderStyle(BorderStyle::RoundedRect);
  field_->setFont(Font::system(14));
  field_->returnKeyType = ReturnKeyType::Search;
  field_->setDelegate(this);
  field_->addTarget(ControlEvent::EditingChanged, [this](Control&) {
    if (delegate_) delegate_->searchBarTextDidChange(*this, field_->text());
  });
  addSubview(field_);
  cancel_ = make<Button>(Rect(), Button::Type::System);
  cancel_->setTitle("Cancel");
  cancel_->setHidden(true);
  cancel_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { userPressCancel(); });
  addSubview(cancel_);
  scope_ = make<SegmentedControl>();
  scope_->setHidden(true);
  scope_->addTarget(ControlEvent::ValueChanged, [this](Control&) {
    int index = scope_->selectedSegmentIndex();
    if (index == selectedScope_ || index < 0) return;
    selectedScope_ = index;
    if (delegate_) delegate_->selectedScopeButtonIndexDidChange(*this, index);
  });
  addSubview(scope_);
  layoutSubviews();
}

void SearchBar::setScopeButtonTitles(std::vector<std::string> titles) {
  scopeTitles_ = std::move(titles);
  scope_->removeAllSegments();
  for (size_t i = 0; i < scopeTitles_.size(); ++i) scope_->insertSegment(scopeTitles_[i], int(i));
  if (selectedScope_ >= int(scopeTitles_.size())) selectedScope_ = 0;
  scope_->setSelectedSegmentIndex(scopeTitles_.empty() ? SegmentedControl::kNoSegment : selectedScope_);
  scope_->setHidden(!showsScope_ || scopeTitles_.empty());
  layoutSubviews();
}

void SearchBar::setSelectedScopeButtonIndex(int index) {
  if (index < 0 || index >= int(scopeTitles_.size())) return;
  selectedScope_ = index;
  scope_->setSelectedSegmentIndex(index);
}

void SearchBar::setShowsScopeBar(bool shows) {
  showsScope_ = shows;
  scope_->setHidden(!shows || scopeTitles_.empty());
  layoutSubviews();
}

bool SearchBar::userTapScope(int index) {
  if (scope_->isHidden() || index < 0 || index >= int(scopeTitles_.size())) return false;
  auto keep = shared_from_this();
  scope_->setSelectedSegmentIndex(index);
  scope_->sendActions(unsigned(ControlEvent::ValueChanged));
  return true;
}

Size SearchBar::sizeThatFits(Size s) const {
  bool scopeShown = showsScope_ && !scopeTitles_.empty();
  return Size{s.width > 0 ? s.width : bounds().width(), scopeShown ? 88.0 : 44.0};
}

std::string SearchBar::describe() const { return field_->describe(); }
std::string SearchBar::text() const { return field_->text(); }
void SearchBar::setText(const std::string& t) {
  field_->setText(t);
  if (delegate_) delegate_->searchBarTextDidChange(*this, t);
}
std::string SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }

void SearchBar::setShowsCancelButton(bool s, bool) {
  showsCancel_ = s;
  cancel_->setHidden(!s);
  layoutSubviews();
}

void SearchBar::userPressCancel() {
  auto keep = shared_from_this();
  if (delegate_) delegate_->searchBarCancelButtonClicked(*this);
}

void SearchBar::layoutSubviews() {
  Rect b = bounds();
  double cancelW = showsCancel_ ? 70 : 0;
  bool scopeShown = showsScope_ && !scopeTitles_.empty() && b.height() >= 88;
  double row = scopeShown ? 44 : b.height();
  field_->setFrame(Rect(8, 7, std::max(0.0, b.width() - 16 - cancelW), std::max(0.0, row - 14)));
  cancel_->setFrame(Rect(b.width() - cancelW, 0, cancelW, row));
  scope_->setFrame(Rect(8, 44 + 7, std::max(0.0, b.width() - 16), 30));
}

bool SearchBar::textFieldShouldBeginEditing(TextField&) {
  return !delegate_ || delegate_->searchBarShouldBeginEditing(*this);
}
void SearchBar::textFieldDidBeginEditing(TextField&) {
  if (delegate_) delegate_->searchBarTextDidBeginEditing(*this);
}
bool SearchBar::textFieldShouldEndEditing(TextField&) {
  return !delegate_ || delegate_->searchBarShouldEndEditing(*this);
}
void SearchBar::textFieldDidEndEditing(TextField&) {
  if (delegate_) delegate_->searchBarTextDidEndEditing(*this);
}
bool SearchBar::textFieldShouldReturn(TextField&) {
  if (delegate_) delegate_->searchBarSearchButtonClicked(*this);
  return false;
}

}  // namespace platform::ui
