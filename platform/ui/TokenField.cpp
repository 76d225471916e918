/*
 * Keeps a list of tokens and a parallel list of bubble buttons, with one text field flowing after
 * them. Every change to the tokens goes through rebuildBubbles, which remakes the buttons and then
 * resizes the view. Positions are set later, in layoutSubviews, which walks the same wrapping rule
 * that fittingHeight uses to count lines; the two must stay in step or the height will not match
 * the rows.
 */
#include "platform/ui/TokenField.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr double kMargin = 6;
constexpr double kBubbleHeight = 26;
constexpr double kMinFieldWidth = 120;
const Font kBubbleFont = Font::system(15);

// Measures the title on a throwaway label and adds 20 points of padding, capped at 260: a 70-point
// title gives 90, a 300-point one gives 260.
double bubbleWidth(const std::string& name) {
  Label probe;
  probe.setFont(kBubbleFont);
  probe.setText(name);
  return std::min(260.0, probe.sizeThatFits({1e4, kBubbleHeight}).width + 20);
}
}  // namespace

TokenField::TokenField(Rect frame) : View(frame) {
  setBackgroundColor(Color::whiteColor());
  setAutoresizingMask(autoresizing::FlexibleWidth);
  field_ = make<TextField>(Rect(kMargin, 0, kMinFieldWidth, kLineHeight));
  field_->autocorrection = false;
  field_->autocapitalization = false;
  field_->setDelegate(this);
  field_->addTarget(ControlEvent::EditingChanged, [this](Control&) { textChanged(); }, this);
  addSubview(field_);
  layer().borderWidth = 0.5;
  layer().borderColor = Color::lightGray();
}

std::string TokenField::describe() const {
  std::string out = "tokens=[";
  for (size_t i = 0; i < tokens_.size(); ++i) out += (i ? "," : "") + tokens_[i].id;
  return out + "] text=\"" + field_->text() + "\"";
}

void TokenField::setPlaceholder(const std::string& p) {
  placeholder_ = p;
  showPlaceholder();
}

void TokenField::addToken(const std::string& id, const std::string& name) {
  // Ids are unique, since bubble() and removeToken() act on the first match.
  if (bubble(id)) return;
  tokens_.push_back({id, name.empty() ? id : name});
  rebuildBubbles();
}

bool TokenField::removeToken(const std::string& id) {
  auto it = std::find_if(tokens_.begin(), tokens_.end(), [&](const Token& t) { return t.id == id; });
  if (it == tokens_.end()) return false;
  tokens_.erase(it);
  rebuildBubbles();
  return true;
}

void TokenField::removeAllTokens() {
  tokens_.clear();
  rebuildBubbles();
}

Button* TokenField::bubble(const std::string& id) const {
  for (size_t i = 0; i < tokens_.size() && i < bubbles_.size(); ++i)
    if (tokens_[i].id == id) return bubbles_[i].get();
  return nullptr;
}

// Index i in bubbles_ belongs to index i in tokens_, which bubble() relies on. Callers change
// tokens_ first.
void TokenField::rebuildBubbles() {
  for (auto& b : bubbles_) b->removeFromSuperview();
  bubbles_.clear();
  for (const auto& t : tokens_) {
    auto b = make<Button>(Rect(0, 0, bubbleWidth(t.name), kBubbleHeight));
    b->setTitle(t.name);
    b->setTitleColor(Color::whiteColor());
    b->setBackgroundColor(Color::rgb255(66, 133, 244));
    b->layer().cornerRadius = kBubbleHeight / 2;
    b->setAccessibilityLabel(t.id);
    std::string id = t.id;
    b->addTarget(ControlEvent::TouchUpInside, [this, id](Control&) {
      if (removeToken(id) && delegate_) delegate_->tokenFieldDidRemoveToken(*this, id);
    }, this);
    addSubview(b);
    bubbles_.push_back(b);
  }
  resizeToFit();
}

double TokenField::fittingHeight() const {
  // Before the view has a width, 768 is assumed. Example: at width 320, three 100-point bubbles
  // move x from 6 to 112 to 218; the third would need 324, so it wraps and leaves x at 112. The
  // text field fits there (232), giving 2 lines, 72 points.
  double x = kMargin, lines = 1, width = bounds().width() > 0 ? bounds().width() : 768;
  for (const auto& b : bubbles_) {
    double w = b->frame().width();
    // The second condition keeps a bubble wider than the row from wrapping off a row that is still
    // empty.
    if (x + w + kMargin > width && x > kMargin) {
      ++lines;
      x = kMargin;
    }
    x += w + kMargin;
  }
  if (x + kMinFieldWidth > width && x > kMargin) ++lines;
  return lines * kLineHeight;
}

void TokenField::resizeToFit() {
  double h = fittingHeight();
  Rect f = frame();
  if (h != f.height()) {
    f.size.height = h;
    setFrame(f);
    if (delegate_) delegate_->tokenFieldDidResize(*this);
  }
  // Needed even at an unchanged height, because rebuilt bubbles all start at the origin.
  setNeedsLayout();
}

void TokenField::layoutSubviews() {
  double width = bounds().width();
  double x = kMargin, y = 0;
  for (auto& b : bubbles_) {
    double w = b->frame().width();
    if (x + w + kMargin > width && x > kMargin) {
      x = kMargin;
      y += kLineHeight;
    }
    b->setFrame(Rect(x, y + (kLineHeight - kBubbleHeight) / 2, w, kBubbleHeight));
    x += w + kMargin;
  }
  if (x + kMinFieldWidth > width && x > kMargin) {
    x = kMargin;
    y += kLineHeight;
  }
  field_->setFrame(Rect(x, y, std::max(kMinFieldWidth, width - x - kMargin), kLineHeight));
  showPlaceholder();
}

// The field draws the placeholder itself, in its own box, while it is empty;
// once there are bubbles they say what the field is for.
void TokenField::showPlaceholder() {
  std::string shown = tokens_.empty() ? placeholder_ : std::string();
  if (shown == field_->placeholder()) return;
  field_->setPlaceholder(std::move(shown));
  field_->setNeedsDisplay();
}

void TokenField::textChanged() {
  if (delegate_) delegate_->tokenFieldTextDidChange(*this, field_->text());
}

bool TokenField::textFieldShouldReturn(TextField&) {
  std::string text = field_->text();
  if (text.empty()) return false;
  // Text matching an existing id adds no bubble, yet the field is still emptied and the delegate
  // still told.
  addToken(text, text);
  // Emptied first: the delegate may give the text back (one it refuses).
  field_->setText({});
  if (delegate_) delegate_->tokenFieldDidEnterText(*this, text);
  // setText sends no events, so the change is reported by hand, with whatever text the delegate
  // left in the field.
  textChanged();
  return false;
}

}  // namespace platform::ui
