// Portrait and landscape layouts of one screen without layout code. The
// screen's interface file holds two top-level views, tagged as the
// "Configuration" property list says ("UIViewTags": "UIPortraitView",
// "UILandscapeView"): the portrait one is shown, the landscape one is only a
// template with the same controls placed for landscape. At creation the
// frames of the direct subviews of both are recorded and the landscape
// entries are paired with the live portrait subviews; from then on every
// turn of the status bar moves each live subview to its frame for the new
// orientation. Recorded frames never change: turning back to portrait
// restores the frames the portrait view had at load time.
//
// Threads: main thread only (the status-bar notification is posted there).
// Ownership: the screen makes it once its view has loaded, keeps it while it
// lives, and is its delegate (not owned). Loading the interface again with
// the screen as owner points the screen's outlets, its main view included,
// at the fresh portrait copy.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Object.h"
#include "platform/ui/View.h"

// Implemented by screens that want to hear about each applied orientation.
class GPOrientationDelegate {
 public:
  virtual ~GPOrientationDelegate() = default;
  // The interface orientation (1 to 4, or whatever the status bar said).
  virtual void didChangeUIForOrientation(int orientation) = 0;
};

class GPOrientation {
 public:
  // One direct subview of a template: where it sits, what it is, and the
  // live portrait subview it moves (compared by identity).
  struct Entry {
    platform::ui::Rect frame;
    std::string className;
    std::weak_ptr<platform::ui::View> view;
    int tag = 0;
  };
  enum OrientationReference { kByPosition = 0, kByClassAndTag = 1 };
  static constexpr const char* kLogPrefix = "GPOrientationKit Debug Console : ";

  // Reads the configuration, starts observing the status bar, loads the
  // interface with `delegate` as owner and applies the current orientation.
  // `delegate` is the screen (the interface file's owner); it is told
  // through GPOrientationDelegate when it implements it.
  GPOrientation(std::string nibName, platform::Object* delegate, int orientationReference);
  ~GPOrientation();
  GPOrientation(const GPOrientation&) = delete;
  GPOrientation& operator=(const GPOrientation&) = delete;
  static std::unique_ptr<GPOrientation> initWithNibName(std::string nibName, platform::Object* delegate,
                                                        int orientationReference) {
    return std::make_unique<GPOrientation>(std::move(nibName), delegate, orientationReference);
  }

  // The two tags from the "Configuration" property list; a missing file,
  // an empty one or a missing key leaves 0 (and a log line).
  void readConfigurationPlist();
  void setUpNotifications();
  // Loads the interface, keeps its two top-level views and records and
  // pairs their subviews. Without the interface nothing is set and later
  // turns change nothing.
  void readViews();
  void handleOrientation(const platform::Notification& n);
  // Portrait (1) and upside down (2) apply the portrait frames, landscape
  // (3, 4) the landscape ones, anything else none; the delegate hears of
  // every call.
  void renderViewForInterfaceOrientation(int orientation);
  void setPortraitOrientation() { apply(_portraitViewArray); }
  void setLandscapeOrientation() { apply(_landscapeViewArray); }

  // Interface files are entries of the interface registry.
  static bool isNibInBundle(const std::string& name);
  static std::filesystem::path bundlePath();
  static std::filesystem::path pathForFile(const std::string& name, const std::string& type);

  platform::Object* delegate() const { return _delegate; }
  void setDelegate(platform::Object* d) { _delegate = d; }
  const platform::ui::ViewPtr& portraitView() const { return _portraitView; }
  const platform::ui::ViewPtr& landscapeView() const { return _landscapeView; }
  const std::string& nibName() const { return _nibName; }
  const std::vector<Entry>& portraitViewArray() const { return _portraitViewArray; }
  const std::vector<Entry>& landscapeViewArray() const { return _landscapeViewArray; }
  int orientationReference() const { return _orientationReference; }
  int portraitTag() const { return _portraitTag; }
  int landscapeTag() const { return _landscapeTag; }

 private:
  static std::vector<Entry> record(const platform::ui::View* top);
  void pair();
  void apply(const std::vector<Entry>& entries);

  int _portraitTag = 0;
  int _landscapeTag = 0;
  platform::Object* _delegate = nullptr;
  platform::ui::ViewPtr _portraitView;
  platform::ui::ViewPtr _landscapeView;
  std::string _nibName;
  std::vector<Entry> _portraitViewArray;
  std::vector<Entry> _landscapeViewArray;
  int _orientationReference = kByPosition;
};
