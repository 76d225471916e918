// Bar items and bars: bar button items, navigation items, tab bar items, the
// toolbar and the navigation bar views that show them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace platform::ui {

class BarButtonItem;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

class BarButtonItem : public platform::Object {
 public:
  enum class Style { Plain, Bordered, Done };
  enum class SystemItem {
    None,
    Done,
    Cancel,
    Edit,
    Save,
    Add,
    FlexibleSpace,
    FixedSpace,
    Compose,
    Reply,
    Action,
    Organize,
    Bookmarks,
    Search,
    Refresh,
    Stop,
    Camera,
    Trash,
    Play,
    Pause,
    Rewind,
    FastForward,
    Undo,
    Redo
  };
  using Action = std::function<void(BarButtonItem& sender)>;

  static BarButtonItemPtr withTitle(std::string title, Style style = Style::Plain, Action action = {});
  static BarButtonItemPtr withImage(ImagePtr image, Style style = Style::Plain, Action action = {});
  static BarButtonItemPtr system(SystemItem item, Action action = {});
  static BarButtonItemPtr withCustomView(ViewPtr view);
  static BarButtonItemPtr flexibleSpace() { return system(SystemItem::FlexibleSpace); }
  static BarButtonItemPtr fixedSpace(double width);

  // The title shown: the own title, or the system item's ("Done", "Cancel"...).
  std::string title() const;
  void setTitle(std::string t) {
    title_ = std::move(t);
    changed();
  }
  const ImagePtr& image() const { return image_; }
  void setImage(ImagePtr i) {
    image_ = std::move(i);
    changed();
  }
  Style style() const { return style_; }
  void setStyle(Style s) {
    style_ = s;
    changed();
  }
  SystemItem systemItem() const { return system_; }
  const ViewPtr& customView() const { return customView_; }
  double width() const { return width_; }
  void setWidth(double w) {
    width_ = w;
    changed();
  }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) {
    enabled_ = e;
    changed();
  }
  bool isSpace() const { return system_ == SystemItem::FlexibleSpace || system_ == SystemItem::FixedSpace; }
  void setAction(Action a) { action_ = std::move(a); }
  bool hasAction() const { return bool(action_); }
  void setTintColor(Color c) {
    tint_ = c;
    changed();
  }
  int tag = 0;

  // Runs the action as a tap would (nothing when disabled).
  void press();
  // The view a bar made for this item, while it is on a bar.
  View* view() const { return view_.lock().get(); }
  void setView(const ViewPtr& v) { view_ = v; }
  // Bars listen to changes to redraw.
  std::function<void()> onChange;

 private:
  void changed() {
    if (onChange) onChange();
  }
  std::string title_;
  ImagePtr image_;
  Style style_ = Style::Plain;
  SystemItem system_ = SystemItem::None;
  ViewPtr customView_;
  std::weak_ptr<View> view_;
  double width_ = 0;
  bool enabled_ = true;
  std::optional<Color> tint_;
  Action action_;
};

// What the navigation bar shows for a controller.
class NavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string t) {
    title_ = std::move(t);
    changed();
  }
  const ViewPtr& titleView() const { return titleView_; }
  void setTitleView(ViewPtr v) {
    titleView_ = std::move(v);
    changed();
  }
  const std::string& prompt() const { return prompt_; }
  void setPrompt(std::string p) {
    prompt_ = std::move(p);
    changed();
  }
  BarButtonItemPtr leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
  BarButtonItemPtr rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
  void setLeftBarButtonItem(BarButtonItemPtr i, bool animated = false);
  void setRightBarButtonItem(BarButtonItemPtr i, bool animated = false);
  const std::vector<BarButtonItemPtr>& leftBarButtonItems() const { return left_; }
  const std::vector<BarButtonItemPtr>& rightBarButtonItems() const { return right_; }
  void setLeftBarButtonItems(std::vector<BarButtonItemPtr> items) {
    left_ = std::move(items);
    changed();
  }
  void setRightBarButtonItems(std::vector<BarButtonItemPtr> items) {
    right_ = std::move(items);
    changed();
  }
  const BarButtonItemPtr& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(BarButtonItemPtr i) {
    back_ = std::move(i);
    changed();
  }
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool h, bool animated = false);
  std::function<void()> onChange;

 private:
  void changed() {
    if (onChange) onChange();
  }
  std::string title_, prompt_;
  ViewPtr titleView_;
  std::vector<BarButtonItemPtr> left_, right_;
  BarButtonItemPtr back_;
  bool hidesBack_ = false;
};

struct TabBarItem {
  std::string title;
  ImagePtr image;
  ImagePtr selectedImage;
  std::optional<std::string> badgeValue;  // none: no badge
  bool enabled = true;
  int tag = 0;
};

enum class BarStyle { Default, Black, BlackTranslucent };

// A row of bar button items (flexible spaces share the free width).
class Toolbar : public View {
 public:
  explicit Toolbar(Rect frame = {});
  const char* className() const override { return "Toolbar"; }
  const std::vector<BarButtonItemPtr>& items() const { return items_; }
  void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
  BarStyle barStyle() const { return style_; }
  void setBarStyle(BarStyle s);
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t) { translucent_ = t; }
  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  void rebuild();
  std::vector<BarButtonItemPtr> items_;
  std::vector<ViewPtr> itemViews_;
  BarStyle style_ = BarStyle::Default;
  bool translucent_ = false;
};

// The bar at the top of a navigation controller: back item, left items,
// title (or title view) and right items.
class NavigationBar : public View {
 public:
  explicit NavigationBar(Rect frame = {});
  const char* className() const override { return "NavigationBar"; }
  // The item shown and the title of the back button (none: no back button).
  void show(NavigationItem* item, std::optional<std::string> backTitle, std::function<void()> back);
  NavigationItem* topItem() const { return item_; }
  BarStyle barStyle() const { return style_; }
  void setBarStyle(BarStyle s) { style_ = s; }
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool t) { translucent_ = t; }
  // The back button while one is shown.
  Button* backButton() const { return backButton_.get(); }
  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  void rebuild();
  NavigationItem* item_ = nullptr;
  std::optional<std::string> backTitle_;
  std::function<void()> back_;
  std::shared_ptr<Button> backButton_;
  std::vector<ViewPtr> built_;
  // Bar button items whose changes (a new title, enabled or not) redraw the
  // bar; hooked once each while their navigation item is shown.
  std::vector<std::weak_ptr<BarButtonItem>> hooked_;
  BarStyle style_ = BarStyle::Default;
  double builtWidth_ = -1;  // the width the items were placed for
  bool translucent_ = false;
};

// A button view for an item (used by bars).
ViewPtr makeBarItemView(const BarButtonItemPtr& item, const Color& tint);

}  // namespace platform::ui
