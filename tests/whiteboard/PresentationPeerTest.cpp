// The presentation viewer between two clients through kamailio on
// loopback: our page turn reaches the presenter's client as one SIP
// MESSAGE "application/presentation+xml" that parses to "GP", the page and
// the meeting; the presenter's "GP" reaches us and turns our page without
// an answer.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>

#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/sip/NgnMessagingSession.h"
#include "messaging/NgnSMS.h"
#include "platform/Paths.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "whiteboard/PDFExampleViewController.h"

namespace {

using namespace platform::ui;
using stacktest::RecordedEvent;
namespace fs = std::filesystem;

// Used in both directions: checked on the message Bob receives and set as the header on the one he
// sends.
constexpr char kType[] = "application/presentation+xml";

class PresentationPeerTest : public enginetest::SipPeerFixture {
 protected:
  // The window goes first, then the navigation controller, then the viewer, so the whole screen is
  // released before the base fixture takes down what lies beneath it.
  void TearDown() override {
    window.reset();
    nav.reset();
    viewer.reset();
    enginetest::SipPeerFixture::TearDown();
  }
  static std::shared_ptr<NgnHistorySMSEvent> event(int status, const std::string& from, const std::string& body) {
    return NgnHistoryEvent::createSMSEventWithStatus(status, from, NgnSMS::initWithString(body, kType));
  }
  void openViewer() {
    // Placed under the name that "filename=" gives in the link below, so the viewer finds the deck
    // locally and has nothing to fetch.
    fs::path pdf = platform::paths::documents() / "Vantrelmore/root/media/deck.pdf";
    fs::create_directories(pdf.parent_path());
    cairo_surface_t* s = cairo_pdf_surface_create(pdf.c_str(), 400, 300);
    cairo_t* cr = cairo_create(s);
    // Each cairo_show_page emits one blank page, four in all; destroying the surface then finishes
    // the file, which must happen before the viewer opens it.
    for (int i = 0; i < 4; ++i) cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    std::string dl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>DL</CMD>"
                     "<URL>http://127.0.0.1:1/get.php?filename=deck.pdf</URL><MID>m1</MID></DF>";
    // Upright shows one page at a time; on its side the viewer would pair pages 2-3, and the
    // single-page indexes and title expected later would not hold.
    ui.rotate(Orientation::Portrait);
    // Status 2 marks the event as incoming, so Bob becomes the party our turns are sent to, with
    // "m1" as the meeting.
    viewer = PDFExampleViewController::initWithEvent(event(2, "bob@127.0.0.1", dl));
    nav = std::make_shared<NavigationController>(viewer);
    window = std::make_shared<Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui.settle();
    ASSERT_EQ(viewer->leaves()->numberOfPages(), 4u);
  }

  platform::ui::testing::UiHarness ui;
  std::shared_ptr<PDFExampleViewController> viewer;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<Window> window;
};

TEST_F(PresentationPeerTest, TurnsTravelBothWaysAsPresentationMessages) {
  registerAs("alice");
  startBob();
  bob_->recorder.interestingHeaders.push_back("Content-Type");
  // The cast holds only for "messaging" events, hence the check on the kind first.
  bob_->recorder.setOnIncoming([](SipSession* s, const RecordedEvent& ev) {
    if (ev.kind == "messaging") static_cast<MessagingSession*>(s)->accept();
  });
  openViewer();
  // Our turn from page 1 to 2, told to the presenter.
  Rect b = viewer->leaves()->bounds();
  // A point 20 in from the right edge at mid-height lies in the next-page zone; tapAt wants window
  // coordinates, hence the conversion.
  ASSERT_TRUE(ui.tapAt(viewer->leaves()->convertPoint({b.size.width - 20, b.size.height / 2}, nullptr)));
  // The turn completes a quarter of a second later.
  EXPECT_TRUE(env_.runUntil([&] { return viewer->leaves()->currentPageIndex() == 1u; }, platform::seconds(3)));
  auto got = bob_->recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_i_request; }, 8000);
  ASSERT_TRUE(got) << peer_->log();
  // rfind from position 0 is a prefix test, so parameters after the media type are accepted.
  EXPECT_EQ(got->headers["Content-Type"].rfind(kType, 0), 0u) << got->headers["Content-Type"];
  auto sms = NgnSMS::initWithString(got->body, kType);
  EXPECT_EQ(sms->cmdKey(), "GP");
  // Pages count from 1 in the message but from 0 in the view: index 1 is sent as "2".
  EXPECT_EQ(sms->cmdValue(), "2");
  EXPECT_EQ(sms->meetingId(), "m1");

  // The presenter turns to page 3: we follow and send nothing back.
  MessagingSession message(bob_->stack.get());
  message.setToUri("sip:alice@127.0.0.1");
  message.addHeader("Content-Type", kType);
  std::string body = NgnSMS::presentaionSMS("GP", "3", "m1")->fullString();
  ASSERT_TRUE(message.send(body.data(), static_cast<unsigned>(body.size())));
  auto incoming = waitPosted([](const enginetest::Posted& p) {
    // The cast yields null for other kinds of posted event, so it is tested before the type is
    // read.
    auto e = p.as<NgnMessagingEventArgs>();
    return e && e->eventType() == MESSAGING_EVENT_INCOMING;
  });
  ASSERT_TRUE(incoming);
  auto args = incoming->as<NgnMessagingEventArgs>();
  // The test hands the message to the viewer itself, rebuilt from the received sender, payload and
  // content type; a missing payload becomes an empty body. Page "3" should land on index 2.
  viewer->setEvent(NgnHistoryEvent::createSMSEventWithStatus(
      2, args->getExtraWithKey("username").asString(),
      NgnSMS::initWithString(args->payload().value_or(""), args->getExtraWithKey("contentType").asString())));
  ui.settle();
  EXPECT_EQ(viewer->leaves()->currentPageIndex(), 2u);
  EXPECT_EQ(viewer->title(), "Page 3 of 4");
  // Nothing but our own turn ever reached the presenter.
  std::string first = got->body;
  // An answer to the followed turn would carry page 3 and so differ from our first body, which is
  // excluded because it still says page 2. When all is well this waits out the full second.
  auto back = bob_->recorder.waitFor(
      [&](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_i_request && e.body != first; },
      1000);
  EXPECT_FALSE(back) << back->body;
}

}  // namespace
