/*
 * Implements the single-line field, the multi-line view and the search bar on a shared editing
 * core, and announces the keyboard's coming and going as notifications. EditableText keeps a caret
 * and an anchor as byte offsets; typing, deleting and cutting end in replace(), which asks
 * allowsChange() first and calls textDidChange() last. Focus passes through focusInput() and
 * releaseInput(), which consult the delegate and share the keyboard flags, so the keyboard stays
 * up while focus moves between inputs. Drawing and clicks use the same placement helpers, so a
 * click lands on the text as drawn. SearchBar wraps a TextField and acts as its delegate.
 */
#include "platform/ui/TextInput.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/KeyboardOnScreen.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/TextCaret.h"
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

// The hidden frame is the shown one moved down by its own height: on a 768 by 1024 screen the top
// goes from 760 to 1024, just below the edge. The frames travel as strings, which rectFromString()
// reads back.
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
  // Flipped between the two posts, so observers of the "will" notification still see the old state
  // in isKeyboardVisible() and those of the "did" one see the new.
  g_keyboardVisible = show;
  nc.post(show ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, nullptr, nullptr, info);
}

void keyboardAppears() {
  if (!g_keyboardVisible) postKeyboard(true);
}

void keyboardGoes() {
  // Does nothing while focusInput() is moving focus, so an input resigning in favour of another
  // does not send a hide followed by a show.
  if (!g_switching && g_keyboardVisible) postKeyboard(false);
}

// Focus moving to a text input: the delegate's say, the responder chain,
// then the keyboard and the input's begin events.
bool focusInput(View& input, const std::function<bool()>& mayBegin, const std::function<void()>& began) {
  // An input that already has focus succeeds at once, without asking the delegate or sending the
  // begin events again.
  if (input.isFirstResponder()) return true;
  if (!input.canBecomeFirstResponder() || !mayBegin()) return false;
  // Holds the input for the whole call, since the handlers run below may drop the last other
  // reference to it.
  auto keep = input.shared_from_this();
  // Set only around the responder change: if the former input resigns in there, its releaseInput()
  // reaches keyboardGoes(), which must leave the keyboard up.
  g_switching = true;
  // The qualified name skips virtual dispatch. A plain call would reach the override in TextField
  // or TextView, which calls this function again without end.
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
  // Qualified for the same reason as in focusInput(). The end events come after it, so their
  // handlers run once the responder has been asked to give up focus, and the keyboard goes last.
  input.Responder::resignFirstResponder();
  ended();
  keyboardGoes();
  return true;
}

// Splits text into UTF-8 characters.
std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  // The first byte is taken without a test, so the loop advances even on a stray continuation
  // byte, and the pieces joined together give the input back.
  for (size_t i = 0; i < s.size();) {
    size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Changes only the height keyboardFrame() reports. With a hardware keyboard the notifications are
// still posted, with frames of zero height.
void setKeyboardOnScreen(bool onScreen) { g_keyboardOnScreen = onScreen; }

Rect keyboardFrame() {
  Rect s = Screen::bounds();
  // Landscape gets 352 and portrait 264; a square screen counts as portrait. At 1024 by 768 the
  // keyboard's top is at 768 - 352 = 416.
  double h = !g_keyboardOnScreen ? 0 : s.width() > s.height() ? 352 : 264;
  return Rect(0, s.height() - h, s.width(), h);
}

bool isKeyboardVisible() { return g_keyboardVisible; }

// Posts nothing when the keyboard is already down or while focus is moving between inputs.
void keyboardLostItsInput() { keyboardGoes(); }

// Clears the state without posting notifications; the setting made by setKeyboardOnScreen() is
// kept.
void resetKeyboard() {
  g_keyboardVisible = false;
  g_switching = false;
}

Rect rectFromString(const std::string& s) {
  double x = 0, y = 0, w = 0, h = 0;
  // All four numbers must be read, as from "{{0, 760}, {768, 264}}"; anything less gives a default
  // Rect and not a half-filled one.
  if (std::sscanf(s.c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h) != 4) return Rect();
  return Rect(x, y, w, h);
}

Rect keyboardFrameEnd(const platform::Notification& n) {
  return rectFromString(n.userInfo[kKeyboardFrameEndKey].asString());
}

// ---- EditableText -----------------------------------------------------------------------

TextRange EditableText::selectedRange() const {
  // The caret may stand on either side of the anchor: anchor 5 and caret 2 give location 2, length
  // 3.
  size_t from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
  return {from, to - from};
}

std::string EditableText::selectedText() const {
  TextRange r = selectedRange();
  return text_.substr(r.location, r.length);
}

// The anchor is the end that stays put and the caret the end that moves; equal values mean no
// selection. Both are snapped before the comparison, so a move within one character reports no
// change.
void EditableText::select(size_t anchor, size_t caret) {
  anchor = detail::characterStart(text_, anchor);
  caret = detail::characterStart(text_, caret);
  if (anchor == anchor_ && caret == caret_) return;
  anchor_ = anchor;
  caret_ = caret;
  selectionDidChange();
}

bool EditableText::replace(size_t location, size_t length, const std::string& replacement) {
  if (location > text_.size()) return false;
  // A length past the end is cut to fit: with 5 bytes of text, location 3 and length 10 replace 2
  // bytes. The subtraction cannot wrap, as location was checked above.
  length = std::min(length, text_.size() - location);
  // Asked while the old text is still in place, so the delegate can compare it with the proposed
  // change. A refusal leaves text and selection untouched.
  if (!allowsChange(location, length, replacement)) return false;
  text_.replace(location, length, replacement);
  // The selection collapses to just after the inserted text, ready for the next character.
  caret_ = anchor_ = location + replacement.size();
  selectionDidChange();
  // Told last: what it does (a chat emptied after sending) moves the caret.
  textDidChange();
  return true;
}

bool EditableText::typeCharacters(const std::string& text) {
  if (!beginTyping()) return false;
  // Characters go in one by one, so the delegate judges each alone. A refused one is skipped and
  // the rest still tried: typing "abcd" against a limit of three leaves "abc".
  for (auto& c : characters(text)) {
    // Read anew for each character, because a change handler may have moved the caret or emptied
    // the text. A selection is replaced by the first accepted character, and later ones are
    // inserted.
    TextRange r = selectedRange();
    replace(r.location, r.length, c);
  }
  // True means the input took the keys, even if the delegate refused every character.
  return true;
}

bool EditableText::deleteBackward() {
  if (!beginTyping()) return false;
  TextRange r = selectedRange();
  if (r.length > 0) return replace(r.location, r.length, "");
  if (caret_ == 0) return false;
  // Removes a whole character, not a byte: in "aé" with the caret at 3, `at` is 1 and two bytes
  // go.
  size_t at = detail::previousCharacter(text_, caret_);
  return replace(at, caret_ - at, "");
}

bool EditableText::userDeleteForward() {
  if (!beginTyping()) return false;
  TextRange r = selectedRange();
  if (r.length > 0) return replace(r.location, r.length, "");
  // Nothing lies after the caret at the text's end, so false is returned, as deleteBackward() does
  // at the start.
  if (caret_ >= text_.size()) return false;
  return replace(caret_, detail::nextCharacter(text_, caret_) - caret_, "");
}

// The answer for text on a single line, where up and down lead to its two ends. TextView works out
// the same moves from its wrapped lines.
size_t EditableText::lineMoveTarget(CaretMove move, size_t from) const {
  switch (move) {
    case CaretMove::LineStart:
    case CaretMove::LineUp:
      return 0;
    case CaretMove::LineEnd:
    case CaretMove::LineDown:
      return text_.size();
    default:
      return from;
  }
}

bool EditableText::userMoveCaret(CaretMove move, bool extend) {
  TextRange r = selectedRange();
  size_t to = caret_;
  switch (move) {
    case CaretMove::Back:
      // Without Shift a selection collapses to its start.
      to = !extend && r.length ? r.location : detail::previousCharacter(text_, caret_);
      break;
    case CaretMove::Forward:
      // The mirror of Back: a selection from 2 to 5 collapses to 5, while with `extend` the caret
      // steps on by one character.
      to = !extend && r.length ? r.location + r.length : detail::nextCharacter(text_, caret_);
      break;
    case CaretMove::TextStart:
      to = 0;
      break;
    case CaretMove::TextEnd:
      to = text_.size();
      break;
    default:
      to = lineMoveTarget(move, caret_);
      break;
  }
  // Compared afterwards because the target may equal the present position, as with Back at offset
  // 0; the result tells whether the key did anything.
  const size_t oldCaret = caret_, oldAnchor = anchor_;
  // Extending keeps the anchor: from anchor 1 and caret 3, Forward selects 1 to 4. Otherwise both
  // ends go to the target.
  select(extend ? anchor_ : to, to);
  return caret_ != oldCaret || anchor_ != oldAnchor;
}

bool EditableText::userSelectAll() {
  if (text_.empty()) return false;
  // The caret ends up at the end of the text, so a following extended move shrinks the selection
  // from there.
  select(0, text_.size());
  return true;
}

// Secret text is not handed out. With nothing selected the whole text is given, unlike userCut(),
// which needs a selection.
std::optional<std::string> EditableText::textToCopy() const {
  if (secureTextEntry) return std::nullopt;
  TextRange r = selectedRange();
  return r.length ? selectedText() : text_;
}

std::optional<std::string> EditableText::userCut() {
  TextRange r = selectedRange();
  if (secureTextEntry || r.length == 0) return std::nullopt;
  // Copied before replace(), which removes these bytes and collapses the selection.
  std::string cut = selectedText();
  // If the delegate refuses the removal nothing is handed back, so a cut does not turn into a
  // copy.
  if (!replace(r.location, r.length, "")) return std::nullopt;
  return cut;
}

void EditableText::userPlaceCaret(Point p, bool extend) {
  size_t at = caretIndexAt(p);
  select(extend ? anchor_ : at, at);
}

// ---- TextField --------------------------------------------------------------------------

TextField::TextField(Rect frame) : Control(frame) {}

// Secret text is masked, so the text dump does not reveal it. The placeholder is listed only while
// the text is empty, which is also when draw() shows it.
std::string TextField::describe() const {
  std::string s = "text=\"" + (secureTextEntry ? std::string(text_.size(), '*') : text_) + "\"";
  if (text_.empty() && !placeholder_.empty()) s += " placeholder=\"" + placeholder_ + "\"";
  if (isFirstResponder()) s += " editing";
  return s;
}

// Replaces the former view, and a null one just clears the slot. The mode is not used. placement()
// takes the view's width off the text's box.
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
  // Once editing has begun, the control's targets hear of it before the delegate does.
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

// Called by replace() after each accepted edit: the targets first, then observers of the
// notification, with this field as its sender.
void TextField::textDidChange() {
  sendActions(ControlEvent::EditingChanged);
  platform::NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
}

bool TextField::userType(const std::string& text) {
  UI_MAIN_THREAD();
  // Handlers called while typing may release the field; this reference keeps it alive until the
  // call returns.
  auto keep = shared_from_this();
  return typeCharacters(text);
}

bool TextField::userDeleteBackward() {
  auto keep = shared_from_this();
  return deleteBackward();
}

bool TextField::userClear() {
  // Clearing has its own question to the delegate and does not need the field to have focus.
  if (delegate_ && !delegate_->textFieldShouldClear(*this)) return false;
  setText({});
  sendActions(ControlEvent::EditingChanged);
  return true;
}

void TextField::userPressReturn() {
  UI_MAIN_THREAD();
  auto keep = shared_from_this();
  if (!becomeFirstResponder()) return;  // Return is pressed on the keyboard of the field being edited
  // A delegate that returns false ends the handling here, with the field still focused. SearchBar
  // relies on this.
  if (delegate_ && !delegate_->textFieldShouldReturn(*this)) return;
  sendActions(ControlEvent::EditingDidEndOnExit);
  // Return ends editing only if some target listens for this event; otherwise the field keeps its
  // focus.
  if (hasTargets(ControlEvent::EditingDidEndOnExit)) resignFirstResponder();
}

void TextField::layoutSubviews() {
  Rect b = bounds();
  if (leftView_) {
    Rect f = leftView_->frame();
    // Side views keep their own size and are centred vertically: one 20 high in a field of 30 sits
    // at y 5.
    leftView_->setFrame(Rect(0, (b.height() - f.height()) / 2, f.width(), f.height()));
  }
  if (rightView_) {
    Rect f = rightView_->frame();
    rightView_->setFrame(Rect(b.width() - f.width(), (b.height() - f.height()) / 2, f.width(), f.height()));
  }
}

// Turns an offset in the real text into one in the drawn text. A star is one byte, so counting
// characters is enough: in a secret "aéb" offset 3 becomes 2.
size_t TextField::shownIndex(size_t index) const {
  if (!secureTextEntry) return index;
  return characters(text_.substr(0, std::min(index, text_.size()))).size();
}

// Works out where the text lies, for draw() and caretIndexAt() alike: the box left between the
// side views, the string shown, and `x`, the text's start relative to the box, which is negative
// when long text is scrolled left.
TextField::Placement TextField::placement(const Rect& b) const {
  Placement p;
  // A side view's width replaces the 7 point inset of a bordered field. A bordered field 200 wide
  // with a left view of 30 has a box 163 wide, starting at 30.
  double left = leftView_ ? leftView_->frame().width() : (border_ == BorderStyle::None ? 0 : 7);
  double right = rightView_ ? rightView_->frame().width() : (border_ == BorderStyle::None ? 0 : 7);
  p.box = Rect(b.x() + left, b.y(), std::max(0.0, b.width() - left - right), b.height());
  p.shown = secureTextEntry ? std::string(characters(text_).size(), '*') : text_;
  double width = measureText(p.shown, font_).width;
  if (width <= p.box.width()) {
    double room = p.box.width() - width;
    p.x = alignment_ == TextAlignment::Center ? room / 2 : alignment_ == TextAlignment::Right ? room : 0;
  } else if (isFirstResponder()) {
    // Too long to show whole: the part around the caret is shown.
    double caretX = detail::caretRect(p.shown, font_, 0, shownIndex(caret_)).x();
    // Two points are kept at the right for the caret. With a box of 100, text of 250 and the caret
    // at 180, x is -(180 - 98) = -82, which puts the caret at 98. The clamp stops scrolling before
    // the start and past the end.
    p.x = -std::clamp(caretX - (p.box.width() - 2), 0.0, width - p.box.width() + 2);
  }
  return p;
}

size_t TextField::caretIndexAt(Point at) const {
  Placement p = placement(bounds());
  // The height is fixed at half the font size, since a single line should be hit wherever the
  // click falls vertically. With the box at 7 and p.x at -82, a click at 57 looks up 57 - 7 + 82 =
  // 132.
  size_t shown = detail::caretIndexAt(p.shown, font_, 0, {at.x - p.box.x() - p.x, font_.size / 2});
  if (!secureTextEntry) return shown;
  // A star is one character of the secret.
  auto chars = characters(text_);
  // Adds up the real byte lengths: in a secret "aéb", two stars stand for 1 + 2 = 3 bytes.
  size_t offset = 0;
  for (size_t i = 0; i < shown && i < chars.size(); ++i) offset += chars[i].size();
  return offset;
}

void TextField::touchesBegan(const Touch& t) {
  Control::touchesBegan(t);
  // Remembers whether the press found the field already being edited. If so the caret is placed
  // now, giving a drag its anchor; if not, tapped() places it.
  pressedEditing_ = isEnabled() && isFirstResponder();
  if (pressedEditing_) userPlaceCaret(t.locationInView(this), false);
}

void TextField::dragged(Point p) {
  // Focus is checked again, as it may have left the field since the press.
  if (pressedEditing_ && isFirstResponder()) userPlaceCaret(p, true);
}

void TextField::tapped(Point p) {
  // A click on a field not yet edited begins editing with the caret there.
  const bool placed = pressedEditing_;
  pressedEditing_ = false;
  // When the press already placed the caret, placing it again would collapse whatever has been
  // selected since. A field that may not be edited gets no caret.
  if (!becomeFirstResponder() || placed) return;
  userPlaceCaret(p, false);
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
  Placement p = placement(b);
  const Rect& r = p.box;
  // The placeholder stays visible during editing until there is text.
  if (text_.empty()) {
    g.drawText(placeholder_, r, font_, Color::white(0.7), alignment_);
  } else if (!isFirstResponder()) {
    g.drawText(p.shown, r, font_, textColor_, alignment_);
  }
  // What follows is the editing state: the selection, then the text over it, then the caret,
  // clipped to the box because scrolled text runs past its edges.
  if (!isFirstResponder()) return;
  const double lineTop = r.y() + (r.height() - font_.lineHeight()) / 2;
  g.save();
  g.clip(r);
  TextRange sel = selectedRange();
  if (sel.length) {
    // Offsets go through shownIndex() because `shown` may hold stars instead of the text.
    for (Rect s : detail::rangeRects(p.shown, font_, 0, shownIndex(sel.location), shownIndex(sel.location + sel.length)))
      g.fillRect(s.offsetBy(r.x() + p.x, lineTop), tintColor().withAlpha(0.3));
  }
  if (!text_.empty()) {
    // Drawn whole from where it starts; the clip shows the part in the box.
    double width = measureText(p.shown, font_).width + 2;
    // Always left-aligned, as p.x already holds the shift for alignment or scrolling; aligning
    // again would part the text from its caret.
    g.drawText(p.shown, Rect(r.x() + p.x, r.y(), std::max(width, r.width()), r.height()), font_, textColor_,
               TextAlignment::Left, LineBreakMode::Clip);
  }
  if (!sel.length) {
    Rect c = detail::caretRect(p.shown, font_, 0, shownIndex(caret_));
    // The stroke is 2 wide and centred on x, so adding 1 puts its left edge at the caret's
    // position, and the limit keeps it inside the clip at the right.
    double x = std::min(r.maxX() - 1, r.x() + p.x + c.x() + 1);
    g.line({x, lineTop + c.y()}, {x, lineTop + c.y() + std::max(c.height(), font_.size)}, tintColor(), 2);
  }
  g.restore();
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
  // The 16 points of margin come off the wrapping width and go back on the height: a view 200 wide
  // wraps at 184, and text 60 high gives 76.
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

// The delegate hears of the edit before the notification's observers do.
void TextView::textDidChange() {
  if (delegate_) delegate_->textViewDidChange(*this);
  platform::NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
}

bool TextView::userType(const std::string& text) {
  auto keep = shared_from_this();
  return typeCharacters(text);
}

bool TextView::userDeleteBackward() {
  auto keep = shared_from_this();
  return deleteBackward();
}

void TextView::userPressReturn() {
  auto keep = shared_from_this();
  if (!beginTyping()) return;  // Return is pressed on the keyboard of the view being edited
  if (delegate_ && !delegate_->textViewShouldReturn(*this)) return;
  // The line break is typed like any character, so allowsChange() is asked and a selection is
  // replaced by it.
  userType("\n");
}

namespace {
// Links as the platform draws them.
const Color kLinkColor = Color::rgb255(0, 122, 255);
}  // namespace

Rect TextView::layoutBox(const Rect& b) const {
  Rect r = textRect(b);
  if (!isFirstResponder()) return r;
  // Being written with more lines than it shows, the view shows the last
  // ones (the line being typed), or the caret's line where it is above them.
  const double width = std::max(1.0, r.width());
  const double needed = measureText(text_, font_, width).height;
  if (needed <= r.height()) return r;
  // The overflow, that is, how far the text must move up for its last line to show.
  double up = needed - r.height();
  Rect c = detail::caretRect(text_, font_, width, caret_);
  // With text 300 high in a box of 100, `up` starts at 200. A caret line at 250 leaves it there,
  // while one at 120 lowers it to 120, bringing that line to the top.
  up = std::min(up, std::max(0.0, c.y()));
  // The top moves up and the height grows by the same amount, so the bottom edge stays where it
  // was.
  return Rect(r.x(), r.y() - up, r.width(), r.height() + up);
}

size_t TextView::caretIndexAt(Point p) const {
  // Uses the box draw() uses, so clicks on scrolled text find the line that is seen there.
  Rect r = layoutBox(bounds());
  return detail::caretIndexAt(text_, font_, std::max(1.0, r.width()), {p.x - r.x(), p.y - r.y()});
}

size_t TextView::lineMoveTarget(CaretMove move, size_t from) const {
  // At least 1, because a width of 0 or less would stop the wrapping and give one line per
  // paragraph.
  const double width = std::max(1.0, textRect(bounds()).width());
  Rect c = detail::caretRect(text_, font_, width, from);
  // Aiming at the middle of the line keeps rounding from picking a neighbouring one.
  const double mid = c.y() + c.height() / 2;
  switch (move) {
    case CaretMove::LineStart:
      return detail::caretIndexAt(text_, font_, width, {-1, mid});
    case CaretMove::LineEnd: {
      // A point far to the right gives the line's end. If "hello world" wraps after the space,
      // that may be offset 6, whose caret is drawn on the next line; it is then stepped back to 5.
      size_t end = detail::caretIndexAt(text_, font_, width, {width + 1e6, mid});
      // A wrapped line ends before the space it broke at, not on the next line.
      if (end > from && end < text_.size() && text_[end - 1] == ' ' &&
          detail::caretRect(text_, font_, width, end).y() > c.y())
        --end;
      return end;
    }
    case CaretMove::LineUp:
      return c.y() <= 0 ? 0 : detail::caretIndexAt(text_, font_, width, {c.x(), c.y() - c.height() / 2});
    case CaretMove::LineDown: {
      // One and a half lines from the caret's top is the middle of the next line: top 40 and
      // height 20 give 70. On the last line this falls past the text, and the caret goes to the
      // end.
      const double below = c.y() + c.height() * 1.5;
      if (below >= measureText(text_, font_, width).height) return text_.size();
      return detail::caretIndexAt(text_, font_, width, {c.x(), below});
    }
    default:
      return from;
  }
}

void TextView::draw(GraphicsContext& g, const Rect& b) const {
  std::vector<TextRun> runs;
  if (detectsLinks_)
    for (const auto& link : detectLinks(text_)) runs.push_back({link.start, link.length, kLinkColor, true});
  Rect r = layoutBox(b);
  const bool editing = isFirstResponder();
  const double width = std::max(1.0, r.width());
  TextRange sel = selectedRange();
  // A selection kept after editing ends is not drawn. The tint goes down before the text so that
  // it lies behind the letters.
  if (editing && sel.length)
    for (Rect s : detail::rangeRects(text_, font_, width, sel.location, sel.location + sel.length))
      g.fillRect(s.offsetBy(r.x(), r.y()), tintColor().withAlpha(0.3));
  g.drawText(text_, r, font_, textColor_, alignment_, LineBreakMode::WordWrap, 0, false, runs);
  if (editing && !sel.length) {
    Rect c = detail::caretRect(text_, font_, width, caret_);
    // Kept within the wrapping width, so a caret after a full line does not run off the right
    // side.
    double x = r.x() + std::min(c.x(), width - 1) + 1;
    double top = r.y() + c.y();
    g.line({x, top}, {x, top + std::max(c.height(), font_.size)}, tintColor(), 2);
  }
}

std::optional<DetectedLink> TextView::linkAt(Point p) const {
  if (!detectsLinks_) return std::nullopt;
  auto links = detectLinks(text_);
  if (links.empty()) return std::nullopt;
  Rect r = textRect(bounds());
  auto index = textIndexAt(text_, font_, r.width(), Point{p.x - r.x(), p.y - r.y()});
  // A point that hits no text has no link, so a click beside the text goes on to place the caret.
  if (!index) return std::nullopt;
  for (const auto& link : links)
    if (*index >= link.start && *index < link.start + link.length) return link;
  return std::nullopt;
}

void TextView::touchesBegan(const Touch& t) {
  // As in TextField, a press on a view being edited places the caret at once, and touchesEnded()
  // must know that it did.
  pressedEditing_ = editable_ && isFirstResponder();
  dragged_ = false;
  if (pressedEditing_) userPlaceCaret(t.locationInView(this), false);
}

void TextView::touchesMoved(const Touch& t) {
  // Without an edit in progress the move is left to View's own handling.
  if (!pressedEditing_ || !isFirstResponder()) return View::touchesMoved(t);
  dragged_ = true;
  userPlaceCaret(t.locationInView(this), true);
}

void TextView::touchesEnded(const Touch& t) {
  const bool placed = pressedEditing_, dragged = dragged_;
  // Copied and cleared before anything else, so no early return leaves them set for the next
  // touch.
  pressedEditing_ = dragged_ = false;
  if (dragged) return;  // a drag selected
  // Links come before editing: a click on one opens it and does not give the view focus.
  if (auto link = linkAt(t.locationInView(this))) {
    Application::shared().openURL(link->url);
    return;
  }
  // A click on a view not yet edited begins editing with the caret there.
  if (!becomeFirstResponder() || placed) return;
  userPlaceCaret(t.locationInView(this), false);
}

// ---- SearchBar ---------------------------------------------------------------------------------

SearchBar::SearchBar(Rect frame) : View(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 44})) {
  setBackgroundColor(Color::white(0.9));
  field_ = make<TextField>();
  field_->setBorderStyle(BorderStyle::RoundedRect);
  field_->setFont(Font::system(14));
  field_->returnKeyType = ReturnKeyType::Search;
  // The bar is the field's delegate and passes its questions on to its own delegate, with itself
  // as the sender.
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
    // Selecting the current scope again, or having no segment selected, is not reported, so the
    // delegate hears only of real changes.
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
  // A selection past the new list falls back to the first title: index 2 of three becomes 0 when
  // only two remain.
  if (selectedScope_ >= int(scopeTitles_.size())) selectedScope_ = 0;
  scope_->setSelectedSegmentIndex(scopeTitles_.empty() ? SegmentedControl::kNoSegment : selectedScope_);
  scope_->setHidden(!showsScope_ || scopeTitles_.empty());
  layoutSubviews();
}

void SearchBar::setSelectedScopeButtonIndex(int index) {
  // Out-of-range indexes are ignored, and without titles that is any index.
  if (index < 0 || index >= int(scopeTitles_.size())) return;
  // Recorded before the control is changed, so the handler would find no difference and a choice
  // made from code is not reported as a tap.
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
  // selectedScope_ is left alone here: the ValueChanged handler compares against it, updates it
  // and tells the delegate. Tapping the current scope returns true but reports nothing.
  scope_->setSelectedSegmentIndex(index);
  scope_->sendActions(unsigned(ControlEvent::ValueChanged));
  return true;
}

Size SearchBar::sizeThatFits(Size s) const {
  bool scopeShown = showsScope_ && !scopeTitles_.empty();
  // Two rows of 44 with the scope bar, one without; a width of 0 or less stands for the present
  // one.
  return Size{s.width > 0 ? s.width : bounds().width(), scopeShown ? 88.0 : 44.0};
}

std::string SearchBar::describe() const { return field_->describe(); }
std::string SearchBar::text() const { return field_->text(); }
void SearchBar::setText(const std::string& t) {
  field_->setText(t);
  // Text set from code is reported to the delegate too, here by a direct call.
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
  // Only tells the delegate; the text and the focus stay as they are unless it changes them.
  if (delegate_) delegate_->searchBarCancelButtonClicked(*this);
}

void SearchBar::layoutSubviews() {
  Rect b = bounds();
  double cancelW = showsCancel_ ? 70 : 0;
  // The scope row counts only if the bar is tall enough for both rows; in a lower bar the field
  // takes the full height.
  bool scopeShown = showsScope_ && !scopeTitles_.empty() && b.height() >= 88;
  double row = scopeShown ? 44 : b.height();
  // In a bar 320 wide and 44 high with the cancel button, the field is 320 - 16 - 70 = 234 wide
  // and 30 high. The limits at 0 keep a tiny bar from giving negative sizes.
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
  // False stops TextField::userPressReturn() before its exit event, so the field stays focused
  // after a search unless the delegate ends the editing.
  return false;
}

}  // namespace platform::ui
