// The location picker and viewer with the chat's location button: the
// snapshot's encoding, the map centre sent (not the user's own position),
// the refusals (services off, no own position), the first fix that opens
// the picker, the address search, the view mode and its route.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/chat/ChatMapViewController.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/LocationManager.h"
#include "tests/iPad/UI/chat/AttachmentFixture.h"

namespace {

using namespace platform::ui;

// Drives the chat's location flow against a simulated position and a virtual clock: a test sets
// the authorization and the fix, calls Map(), lets pending work settle, then looks at the picker
// or the alert the chat presents. The location manager and the geocoder are process-wide, so the
// fixture clears them and tests set them before the step that reads them. What was sent is read
// back from the chat's current event and from the media folder. The first test needs no UI and
// calls the snapshot encoder directly.
constexpr Coordinate2D kHome{21.028511, 105.804817};

class LocationTest : public attachtest::AttachTest {
 protected:
  void SetUp() override {
    AttachTest::SetUp();
    LocationManager::reset();
    // Access is granted up front so that tests reach the picker without a prompt; a test of the
    // prompt or of a refusal sets another status itself.
    LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::AuthorizedWhenInUse);
  }
  void TearDown() override {
    // The simulated services are static and outlive the fixture, so a fix or a place left here
    // would leak into the next test.
    LocationManager::reset();
    Geocoder::reset();
    AttachTest::TearDown();
  }
  ChatMapViewController* picker(ChatViewController& chat) {
    // Null both when nothing is presented and when another controller is, so a null result means
    // only that no picker is up.
    return dynamic_cast<ChatMapViewController*>(chat.presentedViewController());
  }
  static std::string text(Coordinate2D c) {
    char buf[64];
    // %f writes six decimals, the form a location message carries: kHome becomes
    // "21.028511,105.804817".
    std::snprintf(buf, sizeof buf, "%f,%f", c.latitude, c.longitude);
    return buf;
  }
};

TEST(SnapshotEncodingTest, PngUpToTheLimitElseJpegElseASmallerJpeg) {
  struct Case {
    size_t png, jpeg;
    const char* form;
    // The size of the bytes handed on tells which encoder won. 50000 still goes out as PNG, so the
    // limit is inclusive; with 60000 and 70000 both are too big and the third encoder's fixed
    // 30000 comes back.
    size_t handed;
  } cases[] = {{49000, 1, "png", 49000},
               {50000, 1, "png", 50000},
               {60000, 40000, "jpeg 0.1", 40000},
               {60000, 70000, "jpeg 480x800 0.3", 30000}};
  for (const auto& c : cases) {
    // Stays at -1 unless the JPEG callback runs, so a skipped callback cannot pass for quality
    // 0.1.
    double quality = -1;
    auto enc = ChatMapViewController::encodeSnapshot(
        [&] { return std::vector<uint8_t>(c.png); },
        [&](double q) {
          quality = q;
          return std::vector<uint8_t>(c.jpeg);
        },
        [] { return std::vector<uint8_t>(30000); });
    EXPECT_EQ(enc.form, c.form) << c.png << "/" << c.jpeg;
    EXPECT_EQ(enc.bytes.size(), c.handed);
    // At or under the limit the PNG is taken, and no JPEG quality is expected.
    if (c.png > 50000) {
      EXPECT_DOUBLE_EQ(quality, 0.1);
    }
  }
}

TEST_F(LocationTest, DoneSendsTheMapCentreWithASnapshotNotTheOwnPosition) {
  LocationManager::setFixedLocation(kHome);
  auto& chat = open("0922");
  chat.Map();
  ui_.settle();
  auto* map = picker(chat);
  ASSERT_NE(map, nullptr) << "a known position opens the picker at once";
  EXPECT_FALSE(map->isViewMode());
  EXPECT_EQ(map->mapView->centerCoordinate(), kHome);
  ASSERT_NE(map->imagePin, nullptr);
  Rect pin = map->imagePin->frame();
  EXPECT_DOUBLE_EQ(pin.midX(), map->mapView->bounds().midX());
  // The bottom edge of the pin, not its middle, must lie on the map's centre, because the tip
  // marks the place that is sent.
  EXPECT_DOUBLE_EQ(pin.maxY(), map->mapView->bounds().midY()) << "the pin's tip on the centre";

  ASSERT_TRUE(ui_.swipe(map->mapView, -200, 100));  // the map moves under the pin
  Coordinate2D centre = map->mapView->centerCoordinate();
  // If the swipe left the map at kHome, the checks below could not tell the centre from the user's
  // own position.
  ASSERT_NE(centre, kHome);
  ASSERT_TRUE(ui_.tap(map->btnDone));
  ui_.advance(1);
  EXPECT_EQ(chat.presentedViewController(), nullptr);
  EXPECT_EQ(chat.sendCoordinate(), centre);
  auto e = chat.currentEvent();
  ASSERT_NE(e, nullptr);
  auto body = e->getSMSParser();
  EXPECT_EQ(body->smsKind(), NgnSMSKindLocation);
  EXPECT_EQ(body->location(), text(centre));
  std::string name = nameIn(body->image());
  EXPECT_TRUE(isUuidName(name, ".png")) << name;
  EXPECT_EQ(body->image(), mediaAddress(name));
  // A PNG file starts with the byte 0x89, so the letters begin at index 1.
  EXPECT_EQ(read(mediaFolder() / name).substr(1, 3), "PNG");
  ASSERT_FALSE(added_.empty());
  EXPECT_EQ(added_.back().messageStatus, 1);
  EXPECT_EQ(added_.back().schedule, 0);
  EXPECT_EQ(added_.back().sender, "Me");
}

TEST_F(LocationTest, WithoutAnOwnPositionDoneAlertsAndSendsNothing) {
  LocationManager::setFixedLocation(kHome);
  auto& chat = open("0922");
  chat.Map();
  ui_.settle();
  ASSERT_NE(picker(chat), nullptr);
  // The fix goes only after the picker is up, since without a position the picker would not open.
  // Done needs an own position even though it sends the map's centre.
  LocationManager::setFixedLocation(std::nullopt);  // the fix is lost
  ASSERT_TRUE(ui_.tap(picker(chat)->btnDone));
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->message(),
            "Failed to Get Your Location, Please check Your Network, maybe Your Area not support for Map");
  EXPECT_EQ(chat.getMessageCount(), 0);
}

TEST_F(LocationTest, ServicesOffOrRefusedShowTheSettingsHint) {
  // Each pass isolates one cause: pass 0 turns services off with access still granted, pass 1
  // leaves them on with access denied.
  for (int refusal = 0; refusal < 2; ++refusal) {
    LocationManager::setLocationServicesEnabled(refusal != 0);
    LocationManager::setAuthorizationStatus(refusal ? LocationManager::AuthorizationStatus::Denied
                                                    : LocationManager::AuthorizationStatus::AuthorizedWhenInUse);
    auto& chat = open("0922");
    chat.Map();
    ui_.settle();
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->title(), "Location Service Disabled");
    EXPECT_EQ(picker(chat), nullptr);
    // Closes this pass's alert so that the next pass cannot find it and succeed on it.
    ui_.tapAlertButton("OK");
  }
}

TEST_F(LocationTest, TheFirstFixOpensThePickerWhenNoPositionWasKnown) {
  // Undoes the grant from SetUp, so Map() has to go through the prompt first.
  LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::NotDetermined);
  auto& chat = open("0922");
  chat.Map();
  ui_.advance(1.0);  // asked, answered, tried again
  EXPECT_EQ(picker(chat), nullptr) << "no position yet";
  EXPECT_EQ(LocationManager::authorizationStatus(), LocationManager::AuthorizationStatus::AuthorizedWhenInUse);
  // The fix arrives after Map() has returned, and the picker must open without a second call.
  LocationManager::setFixedLocation(kHome);
  ui_.settle();
  ASSERT_NE(picker(chat), nullptr);
  EXPECT_EQ(chat.coordinate(), kHome);
  LocationManager::setFixedLocation(Coordinate2D{1, 1});  // later fixes change nothing
  ui_.settle();
  EXPECT_EQ(chat.coordinate(), kHome);
}

TEST_F(LocationTest, ASearchCentresTheFoundPlaceAndBlanksDoNothing) {
  Geocoder::addPlace({"Hoan Kiem Lake", {21.0287, 105.8524}, 2240});
  LocationManager::setFixedLocation(kHome);
  auto& chat = open("0922");
  chat.Map();
  ui_.settle();
  auto* map = picker(chat);
  ASSERT_NE(map, nullptr);
  // Three spaces count as an empty query: the search must leave the map where it was.
  ui_.typeText(map->searchBar, "   ");
  map->searchBarSearchButtonClicked(*map->searchBar);
  ui_.settle();
  EXPECT_EQ(map->mapView->centerCoordinate(), kHome);
  // Lower case on purpose: the stored name is "Hoan Kiem Lake", so the match ignores case.
  map->searchBar->setText("hoan kiem lake");
  map->searchBarSearchButtonClicked(*map->searchBar);
  ui_.settle();
  EXPECT_EQ(map->mapView->centerCoordinate(), (Coordinate2D{21.0287, 105.8524}));
  // The place's 2240 is divided by 1000 and then by 112, which gives a latitude span of 0.02
  // degrees.
  EXPECT_DOUBLE_EQ(map->mapView->region().span.latitudeDelta, 2.24 / 112);
  EXPECT_EQ(map->mapView->region().span.longitudeDelta, 0);
  ui_.selectSegment(map->mapType, 1);
  EXPECT_EQ(map->mapView->mapType(), MapView::MapType::Satellite);
}

TEST_F(LocationTest, ViewModeShowsThePlaceOffersARouteAndOnlyCancels) {
  LocationManager::setFixedLocation(kHome);
  auto& chat = open("0922");
  // The test holds its own reference, so the viewer's members stay valid whatever the chat does
  // with it.
  auto viewer = std::make_shared<ChatMapViewController>();
  viewer->initWithLocation({10.5, 106.25}, true, false, &chat);
  chat.presentViewController(viewer, false);
  ui_.settle();
  EXPECT_FALSE(viewer->btnDone->isEnabled());
  ASSERT_EQ(viewer->mapView->annotations().size(), 1u);
  EXPECT_EQ(viewer->mapView->annotations()[0].coordinate, (Coordinate2D{10.5, 106.25}));
  // The span is a float constant widened to double; comparing with the double 0.009 would fail on
  // the rounding.
  EXPECT_EQ(viewer->mapView->region().span.latitudeDelta, double(0.009f));
  ASSERT_TRUE(ui_.tap(viewer->btnRoute));
  ASSERT_FALSE(ui_.openedURLs().empty());
  // The route runs from the own position (saddr) to the place shown (daddr), both with six
  // decimals.
  EXPECT_NE(ui_.openedURLs().back().find("saddr=21.028511,105.804817&daddr=10.500000,106.250000"), std::string::npos)
      << ui_.openedURLs().back();
  ASSERT_TRUE(ui_.tap(viewer->btnCancel));
  ui_.advance(1);
  EXPECT_EQ(chat.presentedViewController(), nullptr);
  EXPECT_EQ(chat.getMessageCount(), 0);
}

TEST_F(LocationTest, AnInvalidOpeningLocationAlerts) {
  auto& chat = open("0922");
  auto viewer = std::make_shared<ChatMapViewController>();
  viewer->initWithLocation(kInvalidCoordinate, true, false, &chat);
  chat.presentViewController(viewer, false);
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  // This text says "this Map" where the alert on Done says just "Map", so the two messages are not
  // interchangeable.
  EXPECT_EQ(ui_.topAlert()->message(),
            "Failed to Get Your Location, Please check Your Network, maybe Your Area not support for this Map");
}

}  // namespace
