/*
 * Shows a map either to view a given location, with a route to it, or to pick one to send. The
 * mode set in initWithLocation decides which controls viewDidLoad enables and whether the location
 * manager runs. When picking, the pin stays at the middle of the map while the map moves beneath
 * it; done() takes a picture, leaves the screen, gives the map's centre to the parent chat screen
 * and posts the picture as a notification. Address searches answer through a callback that may
 * arrive after the screen is gone, so a shared flag guards it.
 */
#include "iPad/UI/chat/ChatMapViewController.h"

#include <cstdio>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Renderer.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// The first text is shown when Done has no valid user position or no picture, the second when the
// screen opens with an invalid location.
constexpr char kNoMapText[] = "Failed to Get Your Location, Please check Your Network, maybe Your Area not support for Map";
constexpr char kNoMapHereText[] =
    "Failed to Get Your Location, Please check Your Network, maybe Your Area not support for this Map";
constexpr char kNoGpsText[] = "Failed to Get Your Location, Please turn on GPS and Restart The Application";
// The web maps service the route opens.
constexpr char kRouteService[] = "https://maps.google.com/maps?";

// An empty string counts as blank too.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// A geocoder callback still under way holds its own copy of the flag's pointer, so it can read
// false here after this object is gone.
ChatMapViewController::~ChatMapViewController() {
  *alive_ = false;
  // The manager exists only when a location is being picked.
  if (locationManager_) locationManager_->stopUpdatingLocation();
}

// Tries the encoders in turn and runs each one only when the one before gave nothing or more than
// kSnapshotLimit bytes; exactly the limit still passes. The last result is returned unchecked, so
// it may be empty or above the limit.
ChatMapViewController::SnapshotEncoding ChatMapViewController::encodeSnapshot(
    const std::function<std::vector<uint8_t>()>& png, const std::function<std::vector<uint8_t>(double)>& jpeg,
    const std::function<std::vector<uint8_t>()>& smallJpeg) {
  auto bytes = png();
  if (!bytes.empty() && bytes.size() <= kSnapshotLimit) return {std::move(bytes), "png"};
  bytes = jpeg(0.1);
  if (!bytes.empty() && bytes.size() <= kSnapshotLimit) return {std::move(bytes), "jpeg 0.1"};
  return {smallJpeg(), "jpeg 480x800 0.3"};
}

ChatMapViewController::SnapshotEncoding ChatMapViewController::encodeSnapshot(const Image& image) {
  return encodeSnapshot([&] { return image.pngData(); }, [&](double q) { return image.jpegData(q); },
                        [&] {
                          // A failed scaling gives empty bytes, which the caller has to expect.
                          auto small = image.scaledTo(Size{480, 800});
                          return small ? small->jpegData(0.3) : std::vector<uint8_t>();
                        });
}

// Must run before the view loads, since viewDidLoad reads both the location and the mode. The
// unnamed flag has no effect.
void ChatMapViewController::initWithLocation(Coordinate2D location, bool checkView, bool, ChatViewController* parent) {
  mParentController_ = parent;
  location_ = location;
  checkView_ = checkView;
}

void ChatMapViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  double w = root->bounds().width();
  bool seven = Application::shared().systemVersionNumber() >= 7;
  // The map's top edge chosen here, 64 or 44, also becomes the header's height:
  // viewWillLayoutSubviews reads it back and hangs the bars from it.
  auto map = make<MapView>(seven ? Rect(0, 64, w, 960) : Rect(0, 44, w, 920));
  map->setMapType(MapView::MapType::Standard);
  map->zoomEnabled = map->scrollEnabled = true;
  mapView = map.get();
  root->addSubview(map);
  if (isValidCoordinate(location_))
    mapView->setRegion({location_, {kSpan, kSpan}}, false);
  else
    showAlert(kNoMapHereText);
  mapView->setShowsUserLocation(true);

  // The bars of the interface: header (Cancel, search, Done), options (map
  // type, route).
  auto header = make<View>(Rect(0, 0, w, 64));
  header->setBackgroundColor(Color::rgb255(247, 247, 247));
  headerNavi = header.get();
  root->addSubview(header);
  // The action is captured by copy, because the parameter is gone by the time the button is
  // tapped. The frame is provisional; viewWillLayoutSubviews gives each button its place.
  auto button = [&](const std::string& title, std::function<void()> action) {
    auto b = make<Button>(Rect(0, 20, 80, 44));
    b->setTitle(L(title));
    b->setTitleColor(Color::rgb255(0, 122, 255));
    b->addTarget(ControlEvent::TouchUpInside, [action](Control&) { action(); }, this);
    headerNavi->addSubview(b);
    return b.get();
  };
  btnCancel = button("Cancel", [this] { cancel(); });
  btnDone = button("Done", [this] { done(); });
  auto bar = make<SearchBar>(Rect(90, 20, 260, 44));
  bar->setPlaceholder(L("Search address"));
  bar->setDelegate(this);
  searchBar = bar.get();
  headerNavi->addSubview(bar);
  auto options = make<View>(Rect(0, 20, 295, 44));
  optionNavi = options.get();
  headerNavi->addSubview(options);
  auto segments = make<SegmentedControl>(std::vector<std::string>{L("Standard"), L("Satellite"), L("Hybrid")},
                                         Rect(5, 7, 220, 30));
  segments->setSelectedSegmentIndex(0);
  segments->addTarget(ControlEvent::ValueChanged,
                      [this](Control& c) { dataSetChange(static_cast<SegmentedControl&>(c).selectedSegmentIndex()); },
                      this);
  mapType = segments.get();
  optionNavi->addSubview(segments);
  auto route = make<Button>(Rect(230, 7, 60, 30));
  route->setTitle(L("Route"));
  route->setTitleColor(Color::rgb255(0, 122, 255));
  route->addTarget(ControlEvent::TouchUpInside, [this](Control&) { Rout(); }, this);
  btnRoute = route.get();
  optionNavi->addSubview(route);

  // A tap on the map puts the keyboard away and leaves the map its drags.
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->setCancelsTouchesInView(false);
  tap->addTarget([this](GestureRecognizer&) { view()->endEditing(true); });
  mapView->addGestureRecognizer(tap);

  // When viewing, the location gets an annotation, which moves with the map, and Done is disabled.
  // When picking, Route is hidden and the pin is an image fixed over the map, so the user drags
  // the map to aim.
  if (checkView_) {
    btnDone->setEnabled(false);
    btnCancel->setEnabled(true);
    mapView->addAnnotation({location_, ""});
  } else {
    btnDone->setEnabled(true);
    btnCancel->setEnabled(true);
    btnRoute->setHidden(true);
    auto pin = make<ImageView>(Rect(0, 0, 30, 30));
    pin->setImage(Image::named("map_marker.png"));
    imagePin = pin.get();
    mapView->addSubview(pin);
    placePin();
    locationManager_ = std::make_unique<LocationManager>();
    locationManager_->setDelegate(this);
    locationManager_->distanceFilter = LocationManager::kDistanceFilterNone;
    locationManager_->desiredAccuracy = LocationManager::kAccuracyBest;
    // Started last, with the delegate and the accuracy already set. The first position found
    // recentres the map and stops the updates.
    locationManager_->startUpdatingLocation();
  }
}

// For a map of 768 by 960 the middle is (384, 480) and the pin's frame starts at (369, 450), so
// the middle of its lower edge lies on that point. Without a pin, as when viewing, nothing
// happens.
void ChatMapViewController::placePin() {
  if (!imagePin || !mapView) return;
  // The pin's tip on the point the map sends.
  Rect b = mapView->bounds();
  imagePin->setFrame(Rect(b.midX() - 15, b.midY() - 30, 30, 30));
}

void ChatMapViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Remembers the hiding only if the bar was visible, so that viewWillDisappear does not bring
  // back a bar that was already hidden before this screen came.
  if (auto* nav = navigationController(); nav && !nav->isNavigationBarHidden()) {
    nav->setNavigationBarHidden(true, false);
    hidBar_ = true;
  }
  if (searchBar) {
    Rect f = searchBar->frame();
    searchBar->setFrame(Rect(f.x() - 20, f.y(), f.width(), f.height()));
  }
}

void ChatMapViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (auto* nav = navigationController(); nav && hidBar_) nav->setNavigationBarHidden(false, false);
  hidBar_ = false;
}

void ChatMapViewController::viewWillLayoutSubviews() {
  ViewController::viewWillLayoutSubviews();
  // Layout can be asked for before the map has been made.
  if (!mapView) return;
  Rect b = view()->bounds();
  bool landscape = b.width() > b.height();
  // The widths depend on the orientation alone, not on the actual bounds. In portrait the search
  // bar runs from 90 to 370, the options from 380 to 675, and Done starts at 683.
  double headerW = landscape ? 1024 : 768, optionW = landscape ? 340 : 295, searchW = landscape ? 530 : 280;
  double mapTop = mapView->frame().y();
  headerNavi->setFrame(Rect(0, 0, headerW, mapTop));
  btnCancel->setFrame(Rect(5, mapTop - 44, 80, 44));
  searchBar->setFrame(Rect(90, mapTop - 44, searchW, 44));
  optionNavi->setFrame(Rect(90 + searchW + 10, mapTop - 44, optionW, 44));
  btnDone->setFrame(Rect(headerW - 85, mapTop - 44, 80, 44));
  mapView->setFrame(Rect(0, mapTop, landscape ? 1024 : 768, landscape ? 704 : 960));
  // Comes after the map's new frame, because the pin is centred on the map's bounds.
  placePin();
}

void ChatMapViewController::showAlert(const std::string& message) {
  // Kept in a member so that the alert outlives this call; a later alert replaces it.
  alert_ = std::make_shared<AlertView>("Error", message, nullptr, "OK");
  alert_->show();
}

void ChatMapViewController::locationManagerDidUpdateToLocation(LocationManager& manager, const Location& newest,
                                                               const std::optional<Location>&) {
  mapView->setRegion({newest.coordinate, {kSpan, kSpan}}, true);
  // One position is enough. Further updates would pull the map back to the user while they are
  // dragging it to another place.
  manager.stopUpdatingLocation();
}

void ChatMapViewController::locationManagerDidFailWithError(LocationManager&, const std::string& error) {
  platform::log::linef("didFailWithError: %s", error.c_str());
  showAlert(kNoGpsText);
}

void ChatMapViewController::search(const std::string& text) {
  if (blank(text)) return;
  auto alive = alive_;
  geocoder_.geocodeAddressString(text, [this, alive](const std::vector<Placemark>& places, const std::string&) {
    // The flag has to be tested before mapView, which is a member and must not be touched once the
    // screen is destroyed. No match leaves the map where it is.
    if (!*alive || places.empty() || !mapView) return;
    const Placemark& first = places.front();
    double km = first.radius / 1000;
    platform::log::linef("Radius is %f", km);
    // Dividing kilometres by 112 gives roughly degrees of latitude: a radius of 5600 metres is 5.6
    // km and a span of 0.05 degrees.
    mapView->setRegion({first.center, {km / 112, 0}}, true);
  });
}

void ChatMapViewController::searchBarSearchButtonClicked(SearchBar& bar) {
  search(bar.text());
  bar.resignFirstResponder();
}

// Runs whenever editing ends, so putting the keyboard away with a tap on the map searches for the
// typed text as well.
void ChatMapViewController::searchBarTextDidEndEditing(SearchBar& bar) { search(bar.text()); }

// An index other than 0 or 1 gives the hybrid map.
void ChatMapViewController::dataSetChange(int segment) {
  mapView->setMapType(segment == 0   ? MapView::MapType::Standard
                      : segment == 1 ? MapView::MapType::Satellite
                                     : MapView::MapType::Hybrid);
}

void ChatMapViewController::leave() {
  // Leaving may drop the last other reference to this screen; this one keeps it alive until the
  // method returns. It requires the screen to be owned by a shared pointer.
  auto keep = shared_from_this();
  if (auto* nav = navigationController())
    nav->popViewController(true);
  else
    dismissViewController(true);
}

void ChatMapViewController::done() {
  if (checkView_) return;
  // The code after leave() still uses the map and other members, so the screen must stay alive to
  // the end of this method, beyond the reference leave() holds itself.
  auto keep = shared_from_this();
  // The picture first: leaving takes the map off the screen.
  ImagePtr picture = snapshot(*mapView);
  leave();
  ImagePtr handed;
  if (picture) {
    SnapshotEncoding enc = encodeSnapshot(*picture);
    // The picture is decoded again from the encoded bytes, so the receiver gets the reduced
    // version and not the full snapshot.
    handed = Image::fromData(enc.bytes);
  }
  Coordinate2D centre = mapView->centerCoordinate();
  Coordinate2D me = mapView->userLocationCoordinate();
  // Set before the notification goes out, so that a receiver finds the new coordinate in the chat
  // screen. What is sent is the map's centre; the user's own position only decides below whether
  // the notification is posted.
  if (mParentController_) mParentController_->setSendCoordinate(centre);
  platform::log::linef("MapView Location to send %f,%f", me.latitude, me.longitude);
  if (isValidCoordinate(me) && handed) {
    platform::NotificationCenter::defaultCenter().post("sendLocation", this, std::make_shared<MapSnapshot>(handed));
  } else {
    showAlert(kNoMapText);
  }
}

void ChatMapViewController::cancel() { leave(); }

// The route runs from the user's position to the location given to initWithLocation, not to the
// map's centre. Six decimals are written for each value, so 48.5 becomes 48.500000.
void ChatMapViewController::Rout() {
  Coordinate2D me = mapView ? mapView->userLocationCoordinate() : kInvalidCoordinate;
  char query[160];
  std::snprintf(query, sizeof query, "saddr=%1.6f,%1.6f&daddr=%1.6f,%1.6f", me.latitude, me.longitude,
                location_.latitude, location_.longitude);
  Application::shared().openURL(std::string(kRouteService) + query);
}
