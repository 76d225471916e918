/*
 * Builds bar button items and shows them on toolbars and navigation bars. A change to an item
 * calls its onChange hook, which makes the bar rebuild: the old views come off, makeBarItemView
 * supplies a button or custom view for each item, and the bar places them. An item holds its
 * button weakly and the bar holds it strongly, so a button survives a rebuild only while the old
 * list is kept. The hooks test a weak pointer to the bar, so a shared pointer must own the bar
 * before it is given items.
 */
#include "platform/ui/Bars.h"

#include <algorithm>

#include "platform/ui/Graphics.h"

namespace platform::ui {

// ---- BarButtonItem ------------------------------------------------------------------

BarButtonItemPtr BarButtonItem::withTitle(std::string title, Style style, Action action) {
  auto i = std::make_shared<BarButtonItem>();
  i->title_ = std::move(title);
  i->style_ = style;
  i->action_ = std::move(action);
  return i;
}

BarButtonItemPtr BarButtonItem::withImage(ImagePtr image, Style style, Action action) {
  auto i = std::make_shared<BarButtonItem>();
  i->image_ = std::move(image);
  i->style_ = style;
  i->action_ = std::move(action);
  return i;
}

BarButtonItemPtr BarButtonItem::system(SystemItem item, Action action) {
  auto i = std::make_shared<BarButtonItem>();
  i->system_ = item;
  // The Done style is what makes makeBarItemView use the bold font. The two spaces are made here
  // as well, but a toolbar gives them no view.
  i->style_ = item == SystemItem::Done ? Style::Done : Style::Bordered;
  i->action_ = std::move(action);
  return i;
}

BarButtonItemPtr BarButtonItem::withCustomView(ViewPtr view) {
  auto i = std::make_shared<BarButtonItem>();
  i->customView_ = std::move(view);
  return i;
}

BarButtonItemPtr BarButtonItem::fixedSpace(double width) {
  auto i = system(SystemItem::FixedSpace);
  i->width_ = width;
  return i;
}

std::string BarButtonItem::title() const {
  // The item's own title wins over the system one. None and the two spaces reach the default and
  // give an empty string.
  if (!title_.empty()) return title_;
  switch (system_) {
    case SystemItem::Done:
      return "Done";
    case SystemItem::Cancel:
      return "Cancel";
    case SystemItem::Edit:
      return "Edit";
    case SystemItem::Save:
      return "Save";
    case SystemItem::Add:
      return "+";
    case SystemItem::Compose:
      return "Compose";
    case SystemItem::Reply:
      return "Reply";
    case SystemItem::Action:
      return "Action";
    case SystemItem::Organize:
      return "Organize";
    case SystemItem::Bookmarks:
      return "Bookmarks";
    case SystemItem::Search:
      return "Search";
    case SystemItem::Refresh:
      return "Refresh";
    case SystemItem::Stop:
      return "Stop";
    case SystemItem::Camera:
      return "Camera";
    case SystemItem::Trash:
      return "Trash";
    case SystemItem::Play:
      return "Play";
    case SystemItem::Pause:
      return "Pause";
    // The system's glyphs for these two.
    case SystemItem::Rewind:
      return "\u25C0\u25C0";
    case SystemItem::FastForward:
      return "\u25B6\u25B6";
    case SystemItem::Undo:
      return "Undo";
    case SystemItem::Redo:
      return "Redo";
    default:
      return {};
  }
}

void BarButtonItem::press() {
  if (!enabled_ || !action_) return;
  // The copy keeps the function and its captures alive while it runs, since the action may call
  // setAction on this same item and so replace the stored one.
  auto keep = action_;
  keep(*this);
}

ViewPtr makeBarItemView(const BarButtonItemPtr& item, const Color& tint) {
  // A custom view is used as it is; its size, tint and enabled state are not touched here.
  if (item->customView()) {
    item->setView(item->customView());
    return item->customView();
  }
  // The button the item already has keeps its place when a bar is rebuilt for
  // a change elsewhere on it: a finger pressing it at that moment would lose
  // its tap with a new button.
  std::shared_ptr<Button> b;
  // Only a button that is off its bar is reused, which is why rebuild removes the old views before
  // it calls here. One that still has a superview stays where it is and the item gets a new
  // button.
  if (auto* old = dynamic_cast<Button*>(item->view()); old && !old->superview())
    b = std::static_pointer_cast<Button>(old->shared_from_this());
  if (!b) {
    b = make<Button>(Rect(), Button::Type::System);
    // The target holds the item weakly, so a tap on a button that outlived its item does nothing.
    // It is added to new buttons only: a reused one already has it, and a second would run the
    // action twice for one tap.
    std::weak_ptr<BarButtonItem> weak = item;
    b->addTarget(ControlEvent::TouchUpInside, [weak](Control&) {
      if (auto i = weak.lock()) i->press();
    });
  }
  b->setTitle(item->title());
  b->setTitleColor(tint);
  b->titleLabel()->setFont(item->style() == BarButtonItem::Style::Done ? Font::boldSystem(16) : Font::system(16));
  b->setImage(item->image());
  b->setEnabled(item->isEnabled());
  // A width set on the item wins; otherwise it is the fitted width plus 16, but at least 30. A
  // fitted 40 gives 56, a fitted 10 gives 30.
  double w = item->width() > 0 ? item->width() : std::max(30.0, b->sizeThatFits({}).width + 16);
  b->setFrame(Rect(0, 0, w, 30));
  item->setView(b);
  return b;
}

// ---- NavigationItem -------------------------------------------------------------------

void NavigationItem::setLeftBarButtonItem(BarButtonItemPtr i, bool) {
  left_.clear();
  if (i) left_.push_back(std::move(i));
  changed();
}

void NavigationItem::setRightBarButtonItem(BarButtonItemPtr i, bool) {
  right_.clear();
  if (i) right_.push_back(std::move(i));
  changed();
}

void NavigationItem::setHidesBackButton(bool h, bool) {
  hidesBack_ = h;
  changed();
}

// ---- Toolbar --------------------------------------------------------------------------

Toolbar::Toolbar(Rect frame) : View(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 44})) {
  setBackgroundColor(Color::white(0.97));
}

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool) {
  // Old items are unhooked first, so that one no longer on the bar cannot rebuild it. An item in
  // both lists gets its hook back below.
  for (auto& i : items_) i->onChange = nullptr;
  items_ = std::move(items);
  // Items may outlive the bar: the hook checks that the bar is still there.
  std::weak_ptr<View> weak = weak_from_this();
  for (auto& i : items_)
    i->onChange = [weak, this] {
      if (weak.lock()) rebuild();
    };
  rebuild();
}

void Toolbar::setBarStyle(BarStyle s) {
  style_ = s;
  setBackgroundColor(s == BarStyle::Default ? Color::white(0.97) : Color::white(0.1, s == BarStyle::Black ? 1 : 0.8));
  // The tint of the buttons depends on the style, so they are set up again.
  rebuild();
}

void Toolbar::rebuild() {
  // The old views live until the new ones are made, so an item keeps its button.
  auto previous = std::move(itemViews_);
  for (auto& v : previous)
    if (v) v->removeFromSuperview();  // spaces have no view
  itemViews_.clear();
  Color tint = style_ == BarStyle::Default ? tintColor() : Color::whiteColor();
  for (auto& i : items_) {
    // The null keeps itemViews_ in step with items_; layoutSubviews finds an item's view by the
    // same index.
    if (i->isSpace()) {
      itemViews_.push_back(nullptr);
      continue;
    }
    auto v = makeBarItemView(i, tint);
    addSubview(v);
    itemViews_.push_back(v);
  }
  setNeedsLayout();
  layoutSubviews();
}

// The first pass adds up the fixed widths and counts the flexible spaces, the second places views
// from left to right. On a bar 320 wide, two buttons of 60 with a flexible space between them use
// 24 + 70 + 70 = 164, so the space gets 156 and the buttons sit at 12 and 238. A gap is counted
// after the last button too, so it ends at 298.
void Toolbar::layoutSubviews() {
  double margin = 12, gap = 10;
  double used = margin * 2;
  int flexible = 0, buttons = 0;
  for (size_t k = 0; k < items_.size(); ++k) {
    auto& i = items_[k];
    if (i->systemItem() == BarButtonItem::SystemItem::FlexibleSpace) {
      ++flexible;
    } else if (i->isSpace()) {
      used += i->width();
    } else {
      used += itemViews_[k]->frame().width() + gap;
      ++buttons;
    }
  }
  // Items too wide for the bar close up their margins and gaps first, so the
  // last one (a sheet's Done, say) stays on the bar whole.
  const double spacing = margin * 2 + gap * buttons, over = used - bounds().width();
  // Two buttons of 150 on a bar 320 wide use 344, which is 24 over, with a spacing of 44. The
  // scale is 20 / 44, so margins and gaps together shrink to 20 and everything fits. The scale
  // stops at 0; the items themselves never shrink.
  if (over > 0 && spacing > 0) {
    const double scale = std::max(0.0, spacing - over) / spacing;
    margin *= scale;
    gap *= scale;
  }
  // used still holds the sum before scaling. That is enough, since after scaling it is wider than
  // the bar and flex comes out as 0.
  double flex = flexible ? std::max(0.0, bounds().width() - used) / flexible : 0;
  double x = margin;
  for (size_t k = 0; k < items_.size(); ++k) {
    auto& i = items_[k];
    if (i->systemItem() == BarButtonItem::SystemItem::FlexibleSpace) {
      x += flex;
      continue;
    }
    if (i->isSpace()) {
      x += i->width();
      continue;
    }
    Rect f = itemViews_[k]->frame();
    itemViews_[k]->setFrame(Rect(x, (bounds().height() - f.height()) / 2, f.width(), f.height()));
    x += f.width() + gap;
  }
}

void Toolbar::draw(GraphicsContext& g, const Rect& b) const {
  g.line({b.x(), b.y() + 0.5}, {b.maxX(), b.y() + 0.5}, Color::white(0.7), 1);
}

// ---- NavigationBar ----------------------------------------------------------------------

NavigationBar::NavigationBar(Rect frame) : View(frame.height() ? frame : Rect(frame.origin, Size{frame.width(), 44})) {
  setBackgroundColor(Color::white(0.97));
}

// The bar keeps item as a bare pointer and does not own it, so it must stay alive until another
// item, or null, is shown.
void NavigationBar::show(NavigationItem* item, std::optional<std::string> backTitle, std::function<void()> back) {
  if (item_ && item_ != item) {
    item_->onChange = nullptr;
    for (auto& weak : hooked_)
      if (auto i = weak.lock()) i->onChange = nullptr;
    hooked_.clear();
  }
  item_ = item;
  backTitle_ = std::move(backTitle);
  back_ = std::move(back);
  std::weak_ptr<View> weak = weak_from_this();
  if (item_)
    item_->onChange = [weak, this] {
      if (weak.lock()) rebuild();
    };
  rebuild();
}

void NavigationBar::rebuild() {
  // The old views live until the new ones are made, so an item keeps its button.
  auto previous = std::move(built_);
  for (auto& v : previous) v->removeFromSuperview();
  built_.clear();
  // Set before the early return, so a bar without an item does not rebuild on each layout at an
  // unchanged width.
  builtWidth_ = bounds().width();
  backButton_.reset();
  if (!item_) return;
  // An item's own change (its title, enabled or not) redraws the bar too. A
  // hook is set once: the one running may be what called this.
  std::weak_ptr<View> weakBar = weak_from_this();
  // Entries of items that are gone are dropped, so the list does not grow as items are replaced.
  std::erase_if(hooked_, [](const auto& w) { return w.expired(); });
  for (const auto* items : {&item_->leftBarButtonItems(), &item_->rightBarButtonItems()}) {
    for (const auto& i : *items) {
      bool hooked = std::any_of(hooked_.begin(), hooked_.end(), [&](const auto& w) { return w.lock() == i; });
      if (hooked) continue;
      i->onChange = [weakBar, this] {
        if (weakBar.lock()) rebuild();
      };
      hooked_.push_back(i);
    }
  }
  Color tint = style_ == BarStyle::Default ? tintColor() : Color::whiteColor();
  double h = bounds().height();
  double left = 8, right = bounds().width() - 8;
  // Left items take the place of the back button, even when there is a back title.
  if (backTitle_ && !item_->hidesBackButton() && item_->leftBarButtonItems().empty()) {
    backButton_ = make<Button>(Rect(), Button::Type::System);
    backButton_->setTitle("< " + *backTitle_);
    backButton_->setTitleColor(tint);
    double w = backButton_->sizeThatFits({}).width + 12;
    backButton_->setFrame(Rect(left, (h - 30) / 2, w, 30));
    // The button calls its own copy, which stays valid if the callback leads to show() and back_
    // is replaced.
    auto back = back_;
    backButton_->addTarget(ControlEvent::TouchUpInside, [back](Control&) {
      if (back) back();
    });
    addSubview(backButton_);
    built_.push_back(backButton_);
    left += w + 6;
  }
  for (auto& i : item_->leftBarButtonItems()) {
    auto v = makeBarItemView(i, tint);
    Rect f = v->frame();
    v->setFrame(Rect(left, (h - f.height()) / 2, f.width(), f.height()));
    addSubview(v);
    built_.push_back(v);
    left += f.width() + 6;
  }
  // The first right item sits nearest the edge and later ones go to its left: on a bar 320 wide,
  // items of 50 and 40 land at 262 and 216.
  for (auto& i : item_->rightBarButtonItems()) {
    auto v = makeBarItemView(i, tint);
    Rect f = v->frame();
    right -= f.width();
    v->setFrame(Rect(right, (h - f.height()) / 2, f.width(), f.height()));
    right -= 6;
    addSubview(v);
    built_.push_back(v);
  }
  // A title view keeps its own size and the centre of the bar, whatever the items beside it take
  // up.
  if (auto tv = item_->titleView()) {
    Rect f = tv->frame();
    tv->setFrame(Rect(bounds().midX() - f.width() / 2, (h - f.height()) / 2, f.width(), f.height()));
    addSubview(tv);
    built_.push_back(tv);
  } else if (!item_->title().empty()) {
    // Centred on the bar when it fits there between the items, else in the
    // room between them.
    const Font font = Font::boldSystem(17);
    const double room = std::max(0.0, right - left);
    const double width = std::min(room, measureText(item_->title(), font).width + 2);
    // With a bar 320 wide, left at 100 and right at 312, a width of 100 is centred at 110, while a
    // width of 150 would start at 85 and is moved to 100. The inner max keeps the upper bound from
    // dropping below left when there is no room, as std::clamp requires.
    const double x = std::clamp(bounds().midX() - width / 2, left, std::max(left, right - width));
    auto l = make<Label>(Rect(x, 0, width, h));
    l->setText(item_->title());
    l->setFont(font);
    l->setTextAlignment(TextAlignment::Center);
    l->setTextColor(style_ == BarStyle::Default ? Color::black() : Color::whiteColor());
    addSubview(l);
    built_.push_back(l);
  }
}

void NavigationBar::layoutSubviews() {
  // A bar that turned with the screen places its items for its new width.
  if (bounds().width() != builtWidth_) rebuild();
}

void NavigationBar::draw(GraphicsContext& g, const Rect& b) const {
  g.line({b.x(), b.maxY() - 0.5}, {b.maxX(), b.maxY() - 0.5}, Color::white(0.7), 1);
}

}  // namespace platform::ui
