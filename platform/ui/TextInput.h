// Text input: TextField, TextView and SearchBar. Becoming first responder
// shows the keyboard and posts the keyboard notifications through the
// default NotificationCenter; typing goes through the delegate's
// should-change check; Return ends editing as the platform does.
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/ui/Controls.h"
#include "platform/ui/LinkDetector.h"

namespace platform {
struct Notification;
}

namespace platform::ui {

// Notification names and user-info keys of the keyboard.
extern const char* const kKeyboardWillShowNotification;
extern const char* const kKeyboardDidShowNotification;
extern const char* const kKeyboardWillHideNotification;
extern const char* const kKeyboardDidHideNotification;
extern const char* const kKeyboardFrameBeginKey;  // rect as "{{x, y}, {w, h}}"
extern const char* const kKeyboardFrameEndKey;
extern const char* const kKeyboardAnimationDurationKey;  // seconds
extern const char* const kTextFieldTextDidChangeNotification;
extern const char* const kTextViewTextDidChangeNotification;

// The keyboard's end frame of a keyboard notification (screen space).
Rect keyboardFrameEnd(const platform::Notification& n);
bool isKeyboardVisible();
// The keyboard's frame for the current orientation (shown or not).
Rect keyboardFrame();
// Parses "{{x, y}, {w, h}}".
Rect rectFromString(const std::string& s);
// The first responder went without ending its editing (it left the window,
// or was let go by force): nothing is left to type into, so the keyboard
// goes, and says so, as when editing ends.
void keyboardLostItsInput();
// Forgets the keyboard and the first responder (tests start clean).
void resetKeyboard();

enum class KeyboardType {
  Default,
  ASCIICapable,
  NumbersAndPunctuation,
  URL,
  NumberPad,
  PhonePad,
  EmailAddress,
  DecimalPad
};
enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
enum class BorderStyle { None, Line, Bezel, RoundedRect };
enum class ViewMode { Never, WhileEditing, UnlessEditing, Always };

class TextField;
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  // `location`/`length` in bytes of the current text; `replacement` the new text.
  virtual bool shouldChangeCharacters(TextField&, size_t /*location*/, size_t /*length*/,
                                      const std::string& /*replacement*/) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

// Shared by fields and text views: keyboard traits and the keyboard's
// showing and hiding around the first responder.
class TextInputTraits {
 public:
  KeyboardType keyboardType = KeyboardType::Default;
  ReturnKeyType returnKeyType = ReturnKeyType::Default;
  bool secureTextEntry = false;
  bool autocorrection = true;
  bool autocapitalization = true;
  bool enablesReturnKeyAutomatically = false;
};

// A stretch of an editable text, in bytes.
struct TextRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// Where a caret key moves the caret to.
enum class CaretMove { Back, Forward, LineStart, LineEnd, LineUp, LineDown, TextStart, TextEnd };

// The text both fields and text views hold, its look, the caret and the
// selection, and the edits a person makes. Each edit asks the owner first
// and tells it afterwards. The caret and the selection's ends always stand
// between characters, never inside one.
class EditableText : public TextInputTraits {
 public:
  virtual ~EditableText() = default;
  const std::string& text() const { return text_; }
  // Programmatic: no delegate checks and no events; the caret goes to the end.
  void setText(std::string t) {
    text_ = std::move(t);
    caret_ = anchor_ = text_.size();
  }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f); }
  const Color& textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }

  // The selection (length 0: the caret alone, at `location`).
  TextRange selectedRange() const;
  std::string selectedText() const;

  // What the keys do while this text is edited. Each returns whether the
  // key did something (a caret at the end does not move on).
  // Arrows, Home and End; `extend` (Shift held) moves the selection's free end.
  bool userMoveCaret(CaretMove move, bool extend);
  bool userSelectAll();
  // Delete: the selection, or the character after the caret.
  bool userDeleteForward();
  // Cut: the selection leaves the text; returns what it held (nothing when
  // there is no selection or the text is a secret).
  std::optional<std::string> userCut();
  // What Copy takes: the selection, or the whole text when none is
  // selected; nothing from a secret text.
  std::optional<std::string> textToCopy() const;
  // A click at `p` (in the view's space) puts the caret there; with
  // `extend` the selection runs from where it began to there (a drag).
  void userPlaceCaret(Point p, bool extend);

 protected:
  // Becomes first responder before typing; false when it could not.
  virtual bool beginTyping() = 0;
  // The delegate's say on replacing `length` bytes at `location`.
  virtual bool allowsChange(size_t location, size_t length, const std::string& replacement) = 0;
  // Events and notifications after a change.
  virtual void textDidChange() = 0;
  // The caret position a click at `p` (view space) lands on.
  virtual size_t caretIndexAt(Point p) const = 0;
  // Where a line move (LineStart, LineEnd, LineUp, LineDown) takes the
  // caret from `from`; the text's ends unless the view knows its lines.
  virtual size_t lineMoveTarget(CaretMove move, size_t from) const;
  // The selection or caret moved: the view redraws.
  virtual void selectionDidChange() {}

  bool replace(size_t location, size_t length, const std::string& replacement);
  // Types `text` at the caret, one character at a time, each asked for
  // separately; the first replaces the selection.
  bool typeCharacters(const std::string& text);
  // Backspace: the selection, or the character before the caret.
  bool deleteBackward();
  void select(size_t anchor, size_t caret);

  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Left;
  // Byte offsets: the caret, and the selection's other end (equal: none).
  size_t caret_ = 0;
  size_t anchor_ = 0;
};

class TextField : public Control, public EditableText {
 public:
  explicit TextField(Rect frame = {});
  const char* className() const override { return "TextField"; }
  std::string describe() const override;

  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  BorderStyle borderStyle() const { return border_; }
  void setBorderStyle(BorderStyle b) { border_ = b; }
  ViewMode clearButtonMode = ViewMode::Never;
  void setLeftView(ViewPtr v, ViewMode mode = ViewMode::Always);
  void setRightView(ViewPtr v, ViewMode mode = ViewMode::Always);
  TextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(TextFieldDelegate* d) { delegate_ = d; }
  bool isEditing() const { return isFirstResponder(); }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  // What typing does: each character asks the delegate, then changes the
  // text, sends EditingChanged and posts the text-did-change notification.
  // Becomes first responder first; returns false when it could not.
  bool userType(const std::string& text);
  // One Backspace.
  bool userDeleteBackward();
  // The clear button.
  bool userClear();
  // Return: asks textFieldShouldReturn, sends EditingDidEndOnExit, and ends
  // editing when some target listens to that event.
  void userPressReturn();

  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;
  void touchesBegan(const Touch& t) override;

 protected:
  void tapped(Point p) override;
  void dragged(Point p) override;
  bool beginTyping() override { return becomeFirstResponder(); }
  bool allowsChange(size_t location, size_t length, const std::string& replacement) override;
  void textDidChange() override;
  size_t caretIndexAt(Point p) const override;
  void selectionDidChange() override { setNeedsDisplay(); }

 private:
  // How the text lies in the field: the box it is drawn in, the text as
  // drawn (stars for a secret), where it starts (alignment, and scrolled
  // left so the caret stays in sight while a long text is edited).
  struct Placement {
    Rect box;
    std::string shown;
    double x = 0;
  };
  Placement placement(const Rect& bounds) const;
  // Byte offset in the shown text of byte `index` of the text.
  size_t shownIndex(size_t index) const;
  std::string placeholder_;
  BorderStyle border_ = BorderStyle::None;
  ViewPtr leftView_, rightView_;
  TextFieldDelegate* delegate_ = nullptr;
  // A press on the field being edited places the caret; its drag selects.
  bool pressedEditing_ = false;
};

class TextView;
class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidEndEditing(TextView&) {}
  virtual bool shouldChangeText(TextView&, size_t /*location*/, size_t /*length*/, const std::string&) { return true; }
  virtual void textViewDidChange(TextView&) {}
  // Return pressed on a keyboard (as a hardware keyboard's key command
  // would see it): true types a line break, false when the delegate acted
  // on it instead (a chat sends). Pasted or typed line breaks do not ask.
  virtual bool textViewShouldReturn(TextView&) { return true; }
};

class TextView : public View, public EditableText {
 public:
  explicit TextView(Rect frame = {});
  const char* className() const override { return "TextView"; }
  std::string describe() const override;

  bool isEditable() const { return editable_; }
  void setEditable(bool e) { editable_ = e; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool s) { scrollEnabled_ = s; }
  TextViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TextViewDelegate* d) { delegate_ = d; }
  // The text's size wrapped in the view's width (minus the 8-point insets).
  Size contentSize() const;

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool userType(const std::string& text);
  bool userDeleteBackward();
  // Return types a line break (the delegate may refuse it).
  // Return: a line break unless the delegate takes the key.
  void userPressReturn();
  // A line break whatever the delegate does with Return (Shift+Return).
  void userInsertLineBreak() { userType("\n"); }

  // The text's links (the platform's data detectors for links): drawn as
  // links, and a tap on one opens it (Application::openURL) instead of
  // editing. Off at first.
  bool detectsLinks() const { return detectsLinks_; }
  void setDetectsLinks(bool detects) { detectsLinks_ = detects; }
  // The link drawn at `p` (in the view's space), if links are detected.
  std::optional<DetectedLink> linkAt(Point p) const;

  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch&) override { pressedEditing_ = dragged_ = false; }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 protected:
  // Where the text is drawn in `bounds`: 8 points in from every side.
  virtual Rect textRect(const Rect& bounds) const { return bounds.insetBy(8, 8); }
  bool beginTyping() override { return becomeFirstResponder(); }
  bool allowsChange(size_t location, size_t length, const std::string& replacement) override;
  void textDidChange() override;
  size_t caretIndexAt(Point p) const override;
  size_t lineMoveTarget(CaretMove move, size_t from) const override;
  void selectionDidChange() override { setNeedsDisplay(); }

 private:
  // The box the text is laid out in: textRect, moved up while editing a
  // text taller than it so the caret's line stays in sight.
  Rect layoutBox(const Rect& bounds) const;
  bool pressedEditing_ = false;
  bool dragged_ = false;
  TextViewDelegate* delegate_ = nullptr;
  bool editable_ = true;
  bool scrollEnabled_ = true;
  bool detectsLinks_ = false;
};

class SearchBar;
class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(SearchBar&) {}
  virtual bool searchBarShouldEndEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidEndEditing(SearchBar&) {}
  virtual void searchBarTextDidChange(SearchBar&, const std::string& /*text*/) {}
  virtual void searchBarSearchButtonClicked(SearchBar&) {}
  virtual void searchBarCancelButtonClicked(SearchBar&) {}
  virtual void selectedScopeButtonIndexDidChange(SearchBar&, int /*selectedScope*/) {}
};

class SearchBar : public View, private TextFieldDelegate {
 public:
  explicit SearchBar(Rect frame = {});
  const char* className() const override { return "SearchBar"; }
  std::string describe() const override;

  std::string text() const;
  void setText(const std::string& t);
  std::string placeholder() const;
  void setPlaceholder(const std::string& p);
  bool showsCancelButton() const { return showsCancel_; }
  void setShowsCancelButton(bool s, bool animated = false);
  SearchBarDelegate* delegate() const { return delegate_; }
  void setDelegate(SearchBarDelegate* d) { delegate_ = d; }
  TextField* textField() const { return field_.get(); }
  Button* cancelButton() const { return cancel_.get(); }
  void setBarStyle(int s) { barStyle_ = s; }

  // The scope bar: a row of titles under the field, shown on demand; one
  // title is selected (0 at first).
  const std::vector<std::string>& scopeButtonTitles() const { return scopeTitles_; }
  void setScopeButtonTitles(std::vector<std::string> titles);
  int selectedScopeButtonIndex() const { return selectedScope_; }
  // No delegate call (as when set by code).
  void setSelectedScopeButtonIndex(int index);
  bool showsScopeBar() const { return showsScope_; }
  // Shown only with titles; the bar grows by the scope row on sizeToFit.
  void setShowsScopeBar(bool shows);
  SegmentedControl* scopeBar() const { return scope_.get(); }
  // A user's tap on a scope title: selects it and tells the delegate when
  // the selection changed. False for an index outside the titles or a
  // hidden scope bar.
  bool userTapScope(int index);
  Size sizeThatFits(Size s) const override;

  bool canBecomeFirstResponder() const override { return true; }
  bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
  bool resignFirstResponder() override { return field_->resignFirstResponder(); }
  bool isFirstResponder() const { return field_->isFirstResponder(); }
  bool userType(const std::string& text) { return field_->userType(text); }
  void userPressSearch() { field_->userPressReturn(); }
  void userPressCancel();
  void layoutSubviews() override;

 private:
  bool textFieldShouldBeginEditing(TextField&) override;
  void textFieldDidBeginEditing(TextField&) override;
  bool textFieldShouldEndEditing(TextField&) override;
  void textFieldDidEndEditing(TextField&) override;
  bool textFieldShouldReturn(TextField&) override;
  std::shared_ptr<TextField> field_;
  std::shared_ptr<Button> cancel_;
  std::shared_ptr<SegmentedControl> scope_;
  std::vector<std::string> scopeTitles_;
  int selectedScope_ = 0;
  bool showsScope_ = false;
  SearchBarDelegate* delegate_ = nullptr;
  bool showsCancel_ = false;
  int barStyle_ = 0;
};

}  // namespace platform::ui
