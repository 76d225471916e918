// The location screen of the chat. Pick mode (the chat's location button):
// a map under a fixed pin, an address search, the map type and Done, which
// hands the map centre to the chat screen (setSendCoordinate) and posts
// "sendLocation" with a snapshot of the map; Cancel sends nothing. View mode
// (a location bubble): the location with a pin, a route from the user's own
// position, and Cancel.
//
// Threads: main thread only (the position and the geocoder answer there).
// Ownership: made per use and presented or pushed; the chat screen it
// reports to is borrowed and outlives it (the application keeps it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/Image.h"
#include "platform/ui/LocationManager.h"
#include "platform/ui/MapView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class ChatViewController;

// The object of "sendLocation": the snapshot the chat sends.
struct MapSnapshot : platform::Object {
  explicit MapSnapshot(platform::ui::ImagePtr i) : image(std::move(i)) {}
  platform::ui::ImagePtr image;
};

class ChatMapViewController : public platform::ui::ViewController,
                              public platform::ui::SearchBarDelegate,
                              public platform::ui::LocationManagerDelegate {
 public:
  static constexpr double kSpan = double(0.009f);  // held in single precision, as the map kit does
  static constexpr size_t kSnapshotLimit = 50000;

  // How the snapshot is encoded: PNG up to the limit; else JPEG at 0.1;
  // else a 480 x 800 redraw as JPEG at 0.3.
  struct SnapshotEncoding {
    std::vector<uint8_t> bytes;
    std::string form;  // "png", "jpeg 0.1" or "jpeg 480x800 0.3"
  };
  static SnapshotEncoding encodeSnapshot(const std::function<std::vector<uint8_t>()>& png,
                                         const std::function<std::vector<uint8_t>(double quality)>& jpeg,
                                         const std::function<std::vector<uint8_t>()>& smallJpeg);
  static SnapshotEncoding encodeSnapshot(const platform::ui::Image& image);

  ChatMapViewController() = default;
  ~ChatMapViewController() override;
  const char* className() const override { return "ChatMapViewController"; }

  // checkView: view mode. inConference is not used.
  void initWithLocation(platform::ui::Coordinate2D location, bool checkView, bool inConference,
                        ChatViewController* parent);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;

  void done();
  void cancel();
  void Rout();
  void dataSetChange(int segment);

  void searchBarSearchButtonClicked(platform::ui::SearchBar& bar) override;
  void searchBarTextDidEndEditing(platform::ui::SearchBar& bar) override;
  bool searchBarShouldEndEditing(platform::ui::SearchBar&) override { return true; }
  void locationManagerDidUpdateToLocation(platform::ui::LocationManager&, const platform::ui::Location& newest,
                                          const std::optional<platform::ui::Location>& previous) override;
  void locationManagerDidFailWithError(platform::ui::LocationManager&, const std::string& error) override;

  platform::ui::MapView* mapView = nullptr;
  platform::ui::ImageView* imagePin = nullptr;
  platform::ui::SearchBar* searchBar = nullptr;
  platform::ui::Button *btnDone = nullptr, *btnCancel = nullptr, *btnRoute = nullptr;
  platform::ui::View *headerNavi = nullptr, *optionNavi = nullptr;
  platform::ui::SegmentedControl* mapType = nullptr;
  bool isViewMode() const { return checkView_; }
  platform::ui::Coordinate2D location() const { return location_; }

 private:
  void search(const std::string& text);
  void leave();
  void placePin();
  void showAlert(const std::string& message);

  platform::ui::Coordinate2D location_ = platform::ui::kInvalidCoordinate;
  bool checkView_ = false;
  ChatViewController* mParentController_ = nullptr;
  std::unique_ptr<platform::ui::LocationManager> locationManager_;
  platform::ui::Geocoder geocoder_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  bool hidBar_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
