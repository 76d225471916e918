/*
 * Moves the controls of one live portrait view between two sets of recorded frames. Construction
 * reads the tags, loads and records both templates, pairs their entries and applies the current
 * orientation. After that each status bar notification goes through handleOrientation and
 * renderViewForInterfaceOrientation to apply, which sets the frames; the delegate is told last.
 */
#include "iPad/UI/app/shared/GPOrientation.h"

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

GPOrientation::GPOrientation(std::string nibName, platform::Object* delegate, int orientationReference)
    : _delegate(delegate), _nibName(std::move(nibName)), _orientationReference(orientationReference) {
  // The order matters: readViews, run by setUpNotifications, compares against the tags read here,
  // and the first render needs the entries it records.
  readConfigurationPlist();
  setUpNotifications();
  renderViewForInterfaceOrientation(int(Application::shared().statusBarOrientation()));
}

GPOrientation::~GPOrientation() {
  // The registered handler captures this, so it must be gone before the object is.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  _delegate = nullptr;
}

void GPOrientation::readConfigurationPlist() {
  auto path = platform::Bundle::main().pathForResource("Configuration", "plist");
  if (!path) {
    platform::log::linef("%sConfiguration. plist file does not exist", kLogPrefix);
    return;
  }
  auto config = platform::plist::readFile(*path);
  if (!config || !config->isDictionary() || config->size() == 0) {
    platform::log::linef("%sConfiguration. plist file read error", kLogPrefix);
    return;
  }
  const platform::Value& tags = (*config)["UIViewTags"];
  _portraitTag = int(tags["UIPortraitView"].asInteger(0));
  _landscapeTag = int(tags["UILandscapeView"].asInteger(0));
}

void GPOrientation::setUpNotifications() {
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kApplicationDidChangeStatusBarOrientationNotification,
      [this](const platform::Notification& n) { handleOrientation(n); });
  readViews();
}

void GPOrientation::readViews() {
  if (!isNibInBundle(_nibName)) {
    platform::log::linef("%sNib Not Found", kLogPrefix);
    return;
  }
  for (const auto& top : InterfaceRegistry::shared().load(_nibName, _delegate)) {
    // Portrait is tested first, so if both tags are equal every match goes there and the landscape
    // view stays unset. Of several views with the same tag the last one is kept.
    if (top->tag() == _portraitTag) {
      _portraitView = top;
      platform::log::linef("%s Portrait view Configured", kLogPrefix);
    } else if (top->tag() == _landscapeTag) {
      _landscapeView = top;
      platform::log::linef("%s Landscape view Configured", kLogPrefix);
    } else {
      platform::log::linef("%s %s unable to configure", kLogPrefix, top->className());
    }
  }
  _portraitViewArray = record(_portraitView.get());
  _landscapeViewArray = record(_landscapeView.get());
  pair();
}

std::vector<GPOrientation::Entry> GPOrientation::record(const View* top) {
  std::vector<Entry> entries;
  if (!top) return entries;
  // Entries hold their views weakly, so a recorded control can still be freed. A landscape entry
  // points at its own template's control until pair() redirects it.
  for (const auto& sub : top->subviews()) entries.push_back(Entry{sub->frame(), sub->className(), sub, sub->tag()});
  return entries;
}

void GPOrientation::pair() {
  auto& portrait = _portraitViewArray;
  auto& landscape = _landscapeViewArray;
  if (_orientationReference == kByPosition) {
    // Entry i pairs with entry i only when the classes agree: Label, Button against Label, Label
    // pairs the first and leaves the second pointing into the landscape template, where apply
    // finds no live match. Extra entries of the longer list stay unpaired too.
    for (size_t i = 0; i < portrait.size() && i < landscape.size(); ++i)
      if (landscape[i].className == portrait[i].className) landscape[i].view = portrait[i].view;
  } else if (_orientationReference == kByClassAndTag) {
    // Order plays no part here: a landscape Button with tag 7 finds the portrait Button with tag 7
    // wherever it stands among the subviews.
    for (auto& l : landscape)
      for (const auto& p : portrait)
        if (l.className == p.className && l.tag == p.tag) l.view = p.view;  // the last match wins
  } else {
    platform::log::linef("%s unable to configure library initializer error", kLogPrefix);
  }
}

void GPOrientation::handleOrientation(const platform::Notification&) {
  renderViewForInterfaceOrientation(int(Application::shared().statusBarOrientation()));
}

void GPOrientation::renderViewForInterfaceOrientation(int orientation) {
  if (orientation == 1 || orientation == 2) {
    setPortraitOrientation();
  } else if (orientation == 3 || orientation == 4) {
    setLandscapeOrientation();
  }
  // The cast gives null for a null delegate or one without the interface. The constructor comes
  // through here as well, so the first call arrives before the creator holds the new object.
  if (auto* told = dynamic_cast<GPOrientationDelegate*>(_delegate)) told->didChangeUIForOrientation(orientation);
}

void GPOrientation::apply(const std::vector<Entry>& entries) {
  if (!_portraitView) return;
  if (_orientationReference != kByPosition && _orientationReference != kByClassAndTag) return;
  for (const auto& e : entries) {
    auto target = e.view.lock();
    if (!target) continue;
    // Only current direct subviews of the portrait view are moved; a control since taken out or
    // put into another parent keeps its frame.
    for (const auto& sub : _portraitView->subviews()) {
      if (sub != target) continue;
      // In this mode a control whose tag changed after recording is no longer moved.
      if (_orientationReference == kByClassAndTag && sub->tag() != e.tag) continue;
      sub->setFrame(e.frame);
      break;
    }
  }
}

bool GPOrientation::isNibInBundle(const std::string& name) { return InterfaceRegistry::shared().contains(name); }

std::filesystem::path GPOrientation::bundlePath() { return platform::Bundle::main().root(); }

std::filesystem::path GPOrientation::pathForFile(const std::string& name, const std::string& type) {
  return bundlePath().string() + "/" + name + "." + type;
}
