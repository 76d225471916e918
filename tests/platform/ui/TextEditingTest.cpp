// Editing a text by mouse and keys as on a desktop, through the window's
// input path: the caret moves by whole characters, a click places it, Shift
// and a drag select, Backspace, Delete, typing and paste act on the
// selection, Ctrl+A/C/X/V; the same in a screen's field, an alert's field
// and a text view, whatever the script.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// One thing a person does on the keyboard: a key (with modifiers) or text.
struct Stroke {
  Key key = Key::Return;
  unsigned modifiers = KeyModifier::None;
  std::string text;  // typed when not empty
};
Stroke keyStroke(Key k, unsigned modifiers = KeyModifier::None) { return {k, modifiers, {}}; }
Stroke typed(std::string t) { return {Key::Return, KeyModifier::None, std::move(t)}; }
constexpr unsigned kShift = KeyModifier::Shift;
constexpr unsigned kCtrl = KeyModifier::Ctrl;
// Key::Letter marks a shortcut, and text carries its one letter, which perform() reads as text[0]
// instead of typing it.
Stroke shortcut(char letter) { return {Key::Letter, kCtrl, std::string(1, letter)}; }

enum class EditedKind { ScreenField, AlertField, TextView };
// Used for failure traces. Any kind but the first two reads as a text view, so a new kind needs a
// branch here, a case in open() and a place in the lists the tests loop over.
const char* nameOf(EditedKind k) {
  if (k == EditedKind::ScreenField) return "a screen's field";
  return k == EditedKind::AlertField ? "an alert's field" : "a text view";
}

// Fixture with one visible window. open() puts a fresh, empty control into editing and returns it
// as EditableText, while `view` points at the same object for focus checks and coordinates.
class TextEditingTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    ui.settle();
    // A known marker, so a test can tell an untouched clipboard from one that was written to.
    Pasteboard::general().setString("(clip)");
  }
  void TearDown() override {
    // The pointer stays set after an alert is dismissed, so visibility is checked as well.
    if (alert && alert->isVisible()) alert->dismissWithClickedButtonIndex(0, false);
  }

  // An empty text of `kind` being edited, as a person's click or the alert
  // opening leaves it.
  EditableText* open(EditedKind kind) {
    if (alert && alert->isVisible()) alert->dismissWithClickedButtonIndex(0, false);
    // Loops over a copy of the list, since removing a view changes the parent's children during
    // the loop.
    for (auto& v : std::vector<ViewPtr>(root->view()->subviews())) v->removeFromSuperview();
    ui.settle();
    switch (kind) {
      case EditedKind::ScreenField: {
        auto f = make<TextField>(Rect(20, 40, 400, 32));
        f->setBorderStyle(BorderStyle::RoundedRect);
        root->view()->addSubview(f);
        ui.settle();
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and this
        // function returns a pointer.
        EXPECT_TRUE(ui.tap(f.get()));
        // `view` and the returned pointer do not own the field. Once `f` goes out of scope the
        // view hierarchy keeps it alive, until the next open() removes it.
        view = f.get();
        return f.get();
      }
      case EditedKind::AlertField: {
        alert = make<AlertView>("Rename", "", nullptr, "Cancel", std::vector<std::string>{"OK"});
        alert->setAlertViewStyle(AlertView::Style::PlainTextInput);
        alert->show();
        ui.settle();
        // No tap here, unlike the other two kinds: showing the alert must by itself give its field
        // the focus, which the key test then asserts.
        view = alert->textFieldAtIndex(0);
        return alert->textFieldAtIndex(0);
      }
      case EditedKind::TextView: {
        auto t = make<TextView>(Rect(20, 100, 400, 160));
        root->view()->addSubview(t);
        ui.settle();
        EXPECT_TRUE(ui.tap(t.get()));
        view = t.get();
        return t.get();
      }
    }
    return nullptr;
  }

  void perform(const Stroke& s) {
    // Tested first because a shortcut also has non-empty text; otherwise Ctrl+A would type "a".
    // Results of key presses are dropped, since some cases press keys that have nothing to do, and
    // the outcome is judged by the final text, selection and clipboard.
    if (s.key == Key::Letter)
      (void)ui.pressLetter(s.text[0], s.modifiers);
    else if (!s.text.empty())
      EXPECT_TRUE(ui.typeKeys(s.text)) << "typing " << s.text;
    else
      (void)ui.pressKey(s.key, s.modifiers);
  }

  // A click at `p` in `v`'s space.
  bool clickAt(View* v, Point p) {
    Point inWindow = v->convertPoint(p, nullptr);
    // tapAt() takes the point with the window's origin added. The origin comes from the view's own
    // window, not the fixture's, so the sum also holds for a view shown in another window.
    Point origin = v->window()->frame().origin;
    return ui.tapAt({inWindow.x + origin.x, inWindow.y + origin.y});
  }

  // Declared first, so it is destroyed after the window, controller and alert below.
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<AlertView> alert;
  View* view = nullptr;
};

TEST_F(TextEditingTest, KeysMoveTheCaretAndEditAtItOrOnTheSelection) {
  const struct {
    const char* what;
    std::vector<Stroke> strokes;
    std::string text;
    // Location and length count UTF-8 bytes, and location is the lower end whichever way the
    // selection grew. "aé日😀" is 1+2+3+4 = 10 bytes; two Lefts go 10 to 6 to 3, and typing "|"
    // leaves the caret at 4.
    TextRange selection;
    // Cases that omit this expect the clipboard to be left alone.
    std::string clipboard = "(clip)";
  } cases[] = {
      {"typed text keeps every script", {typed("é ü 日本 😀")}, "é ü 日本 😀", {17, 0}},
      {"Left steps over whole characters", {typed("aé日😀"), keyStroke(Key::Left), keyStroke(Key::Left), typed("|")},
       "aé|日😀", {4, 0}},
      {"Backspace at the caret takes the character before it",
       {typed("日本語"), keyStroke(Key::Left), keyStroke(Key::Backspace)}, "日語", {3, 0}},
      {"Delete takes the character after it", {typed("a😀b"), keyStroke(Key::Home), keyStroke(Key::Right), keyStroke(Key::Delete)},
       "ab", {1, 0}},
      {"Right and Delete at the end do nothing", {typed("ab"), keyStroke(Key::Right), keyStroke(Key::Delete)}, "ab", {2, 0}},
      {"End after Home, then typing appends", {typed("ab"), keyStroke(Key::Home), keyStroke(Key::End), typed("c")}, "abc", {3, 0}},
      {"Shift+Left selects, typing replaces the selection",
       {typed("abcd"), keyStroke(Key::Left, kShift), keyStroke(Key::Left, kShift), typed("Z")}, "abZ", {3, 0}},
      {"Shift+Home selects back to the start", {typed("xyz"), keyStroke(Key::Left), keyStroke(Key::Home, kShift)}, "xyz", {0, 2}},
      {"Left collapses a selection to its start",
       {typed("abcd"), keyStroke(Key::Left, kShift), keyStroke(Key::Left, kShift), keyStroke(Key::Left), typed("-")}, "ab-cd", {3, 0}},
      {"Backspace removes the selection only",
       {typed("héllo"), keyStroke(Key::Left, kShift), keyStroke(Key::Left, kShift), keyStroke(Key::Backspace)}, "hél", {4, 0}},
      {"Ctrl+A selects all, typing replaces it", {typed("old name"), shortcut('a'), typed("新")}, "新", {3, 0}},
      {"Ctrl+C copies the selection", {typed("abcdef"), keyStroke(Key::Left, kShift), keyStroke(Key::Left, kShift), shortcut('c')},
       "abcdef", {4, 2}, "ef"},
      {"Ctrl+C without a selection copies the whole text", {typed("all of it"), shortcut('c')}, "all of it", {9, 0},
       "all of it"},
      {"Ctrl+X cuts the selection, Ctrl+V pastes it at the caret",
       {typed("one two"), keyStroke(Key::Home), keyStroke(Key::Right, kShift), keyStroke(Key::Right, kShift),
        keyStroke(Key::Right, kShift), shortcut('x'), keyStroke(Key::End), shortcut('v')},
       " twoone", {7, 0}, "one"},
      {"Ctrl+X without a selection leaves text and clipboard", {typed("keep"), shortcut('x')}, "keep", {4, 0}},
      {"Ctrl+V replaces the selection", {typed("abc"), shortcut('a'), shortcut('v')}, "(clip)", {6, 0}},
  };
  for (EditedKind kind : {EditedKind::ScreenField, EditedKind::AlertField, EditedKind::TextView}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(nameOf(kind)) + ": " + c.what);
      // SetUp runs once for the whole table, so what an earlier case copied must be cleared here.
      Pasteboard::general().setString("(clip)");
      EditableText* edited = open(kind);
      ASSERT_TRUE(edited);
      ASSERT_TRUE(view->isFirstResponder());
      for (const auto& s : c.strokes) perform(s);
      EXPECT_EQ(edited->text(), c.text);
      EXPECT_EQ(edited->selectedRange(), c.selection)
          << edited->selectedRange().location << "+" << edited->selectedRange().length;
      EXPECT_EQ(Pasteboard::general().string().value_or(""), c.clipboard);
    }
  }
}

TEST_F(TextEditingTest, AClickPlacesTheCaretAndADragSelects) {
  for (EditedKind kind : {EditedKind::ScreenField, EditedKind::AlertField, EditedKind::TextView}) {
    SCOPED_TRACE(nameOf(kind));
    EditableText* edited = open(kind);
    ASSERT_TRUE(edited);
    ASSERT_TRUE(ui.typeKeys("abc日本def"));
    // Where the text starts in the view: the caret at its start is there.
    ASSERT_TRUE(ui.pressKey(Key::Home));
    const bool isView = kind == EditedKind::TextView;
    // Left inset of the text within each control. It must match the controls' own layout, or the
    // clicks below land beside the intended characters.
    const double left = isView ? 8 : 7;
    // The text view's first line starts at the top inset, so its middle is half a line below that;
    // a field centres its single line.
    const double y = isView ? 8 + edited->font().lineHeight() / 2 : view->bounds().midY();
    const double afterAbc = left + measureText("abc", edited->font()).width;
    const double afterKanji = left + measureText("abc日本", edited->font()).width;

    // One unit right of the boundary after "c" is still nearest to it, so the caret lands at byte
    // 3.
    ASSERT_TRUE(clickAt(view, {afterAbc + 1, y}));
    EXPECT_EQ(edited->selectedRange(), (TextRange{3, 0}));
    ASSERT_TRUE(ui.typeKeys("X"));
    EXPECT_EQ(edited->text(), "abcX日本def");

    // A drag from before "日本" to after it selects the two whole characters.
    const double shift = measureText("X", edited->font()).width;
    // The typed "X" pushed the kanji right by its width, so both measured positions move by
    // `shift`.
    ASSERT_TRUE(ui.pan(view, {afterAbc + shift + 1, y}, {afterKanji + shift + 1, y}));
    EXPECT_EQ(edited->selectedText(), "日本");
    ASSERT_TRUE(ui.pressKey(Key::Backspace));
    EXPECT_EQ(edited->text(), "abcXdef");

    // A click past the end puts the caret at the end.
    ASSERT_TRUE(clickAt(view, {view->bounds().width() - 12, y}));
    ASSERT_TRUE(ui.typeKeys("!"));
    EXPECT_EQ(edited->text(), "abcXdef!");
  }
}

TEST_F(TextEditingTest, AClickOnAFieldNotBeingEditedBeginsEditingWithTheCaretThere) {
  auto f = make<TextField>(Rect(20, 40, 400, 32));
  f->setText("hello world");
  root->view()->addSubview(f);
  ui.settle();
  const double x = measureText("hello", f->font()).width;
  // The field has no focus yet, so this one click must both start editing and place the caret
  // after "hello".
  ASSERT_TRUE(clickAt(f.get(), {x + 1, 16}));
  EXPECT_TRUE(f->isFirstResponder());
  ASSERT_TRUE(ui.typeKeys(","));
  EXPECT_EQ(f->text(), "hello, world");
}

TEST_F(TextEditingTest, TextViewUpDownAndHomeEndGoByLine) {
  EditableText* edited = open(EditedKind::TextView);
  ASSERT_TRUE(ui.typeKeys("abc"));
  ASSERT_TRUE(ui.pressKey(Key::Return, kShift));
  ASSERT_TRUE(ui.typeKeys("abc"));
  ASSERT_TRUE(ui.pressKey(Key::Up));
  ASSERT_TRUE(ui.typeKeys("1"));
  EXPECT_EQ(edited->text(), "abc1\nabc");
  // Down from the end of the first line reaches the end of the second, and Home then goes to that
  // line's start, byte 5, not to the start of the text.
  ASSERT_TRUE(ui.pressKey(Key::Down));
  ASSERT_TRUE(ui.pressKey(Key::Home));
  ASSERT_TRUE(ui.typeKeys("2"));
  EXPECT_EQ(edited->text(), "abc1\n2abc");
  // Up keeps the caret's place along the line: after "a" above "2".
  ASSERT_TRUE(ui.pressKey(Key::Up));
  ASSERT_TRUE(ui.pressKey(Key::End, kShift));
  EXPECT_EQ(edited->selectedText(), "bc1");
  ASSERT_TRUE(ui.pressKey(Key::Home, kCtrl | kShift));
  // Drops the selection made by Ctrl+Shift+Home and moves to the end of the whole text; were it
  // still selected, "3" would replace it.
  ASSERT_TRUE(ui.pressKey(Key::End, kCtrl));
  ASSERT_TRUE(ui.typeKeys("3"));
  EXPECT_EQ(edited->text(), "abc1\n2abc3");
}

TEST_F(TextEditingTest, ASecretIsNeitherCopiedNorCut) {
  // A local alert that TearDown does not know of, so the test dismisses it itself at the end.
  auto login = make<AlertView>("Sign In", "", nullptr, "Cancel", std::vector<std::string>{"OK"});
  login->setAlertViewStyle(AlertView::Style::SecureTextInput);
  login->show();
  ui.settle();
  TextField* secret = login->textFieldAtIndex(0);
  ASSERT_TRUE(secret->isFirstResponder());
  ASSERT_TRUE(ui.typeKeys("pässwörd"));
  EXPECT_TRUE(ui.pressLetter('a', kCtrl));
  // False means the key was not handled: copy and cut are refused even with everything selected by
  // Ctrl+A.
  EXPECT_FALSE(ui.pressLetter('c', kCtrl));
  EXPECT_FALSE(ui.pressLetter('x', kCtrl));
  EXPECT_EQ(Pasteboard::general().string().value_or(""), "(clip)");
  EXPECT_EQ(secret->text(), "pässwörd");
  // Typing over the selected secret still works, by whole characters.
  ASSERT_TRUE(ui.typeKeys("ö"));
  // "ö" is two bytes, so an empty result shows that Backspace took the whole character.
  ASSERT_TRUE(ui.pressKey(Key::Backspace));
  EXPECT_EQ(secret->text(), "");
  login->dismissWithClickedButtonIndex(0, false);
}

}  // namespace
}  // namespace platform::ui
