// The interface file "AboutViewController": a portrait view set (tag
// "UIPortraitView" of the configuration) and a landscape template (tag
// "UILandscapeView") with the same controls in the same order.
#include "iPad/UI/app/about/AboutViewController.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

struct Layout {
  Size size;
  Rect title, info;
};

// The configured tags, so the interface matches what GPOrientation reads.
std::pair<int, int> configuredTags() {
  auto path = platform::Bundle::main().pathForResource("Configuration", "plist");
  // A missing or unreadable configuration gives both sets tag 0, as does a missing entry for one
  // of them.
  if (!path) return {0, 0};
  auto config = platform::plist::readFile(*path);
  if (!config) return {0, 0};
  const platform::Value& tags = (*config)["UIViewTags"];
  return {int(tags["UIPortraitView"].asInteger(0)), int(tags["UILandscapeView"].asInteger(0))};
}

// Holds the views the controller needs to reach later, so they need not be searched for under the
// top view.
struct Built {
  ViewPtr top;
  std::shared_ptr<ImageView> background;
  std::shared_ptr<NavigationBar> bar;
  std::shared_ptr<TextView> info;
};

// Subviews are added from back to front: the background image goes in first so that the bar, name
// and text lie over it. Both orientations are built here, which keeps their controls in the same
// order.
Built buildSet(const Layout& l, int tag) {
  Built b;
  b.top = make<View>(Rect(Point{}, l.size));
  b.top->setTag(tag);
  b.top->setBackgroundColor(Color::rgb255(13, 31, 58));
  b.top->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  b.background = make<ImageView>(Rect(Point{}, l.size));
  b.background->setContentMode(ContentMode::ScaleAspectFill);
  b.top->addSubview(b.background);
  b.bar = make<NavigationBar>(Rect(0, 0, l.size.width, 44));
  b.top->addSubview(b.bar);
  auto name = make<Label>(l.title);
  name->setText("iTulvex");
  name->setFont(Font::boldSystem(48));
  name->setTextColor(Color::whiteColor());
  name->setTextAlignment(TextAlignment::Center);
  b.top->addSubview(name);
  b.info = make<TextView>(l.info);
  b.info->setEditable(false);
  b.info->setScrollEnabled(false);
  b.info->setBackgroundColor(Color::clear());
  b.info->setTextColor(Color::whiteColor());
  b.info->setFont(Font::system(20));
  b.info->setTextAlignment(TextAlignment::Center);
  b.top->addSubview(b.info);
  return b;
}

}  // namespace

void AboutViewController::registerInterface() {
  auto& registry = InterfaceRegistry::shared();
  // A repeated call leaves the first registration in place.
  if (registry.contains(kInterfaceName)) return;
  // The builder runs for each load, so every controller gets views of its own.
  registry.add(kInterfaceName, [](platform::Object* owner) -> std::vector<ViewPtr> {
    auto [portraitTag, landscapeTag] = configuredTags();
    // The side margins centre the 500-wide text: 134 + 500 + 134 = 768 in portrait, 262 + 500 +
    // 262 = 1024 in landscape.
    Built portrait = buildSet({Size{768, 1024}, Rect(134, 330, 500, 60), Rect(134, 410, 500, 160)}, portraitTag);
    Built landscape = buildSet({Size{1024, 768}, Rect(262, 230, 500, 60), Rect(262, 310, 500, 160)}, landscapeTag);
    // Only the portrait set is connected to the controller. An owner of another type still gets
    // both sets, with nothing connected.
    if (auto* about = dynamic_cast<AboutViewController*>(owner)) {
      about->_background = portrait.background;
      about->_navigationBar = portrait.bar;
      about->_inforView = portrait.info;
      // The controller holds this button, so the handler takes a plain pointer; a shared one would
      // form a cycle and keep both alive.
      about->btnDone =
          BarButtonItem::withTitle("Done", BarButtonItem::Style::Done, [about](BarButtonItem&) { about->done(); });
      about->barItem.setRightBarButtonItem(about->btnDone);
      // The item is shown once its Done button is in place.
      portrait.bar->show(&about->barItem, std::nullopt, {});
      about->setView(portrait.top);
    }
    return {portrait.top, landscape.top};
  });
}
