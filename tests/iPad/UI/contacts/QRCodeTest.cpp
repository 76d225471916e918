// The QR scanners (the scanner screen, the in-place scan of the buddy list
// and its menus) and the add-phone-contact form, driven through the screen
// layer's harness; the codes are made with the platform's QR writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/QRCodeContentViewController.h"
#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "iPad/UI/contacts/QRCodeReaderViewController.h"
#include "iPad/UI/contacts/QRCodeText.h"
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "platform/Device.h"
#include "platform/PhotoAlbum.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/qr/QRCode.h"
#include "platform/video/CaptureDevice.h"
#include "platform/ui/Application.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/NewPersonViewController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ReadyMade.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"
#include "tests/support/WaitFor.h"

namespace {

// Tests compare this whole request body, so the order of its parameters counts as well as the
// searched identifier 01002. Its start, "x=120&", is what lookups() picks requests by.
constexpr char kLookupOfBob[] = "x=120&from=0&n_return=1&search=01002&filter_no_email=1";

// Base of the scanner tests and, through BuddyMenusTest, of the menu tests. The counts it offers
// are taken from everything recorded since the test began, so a test that scans several times has
// to compare the counts before and after.
class QRScannerTest : public contactstest::ContactsTest {
 protected:
  // The group and the parent are set before the scanner is presented. The parent is the buddy
  // list, and it is there, on its navigation controller, that the tests look for the screen a scan
  // leads to.
  std::shared_ptr<QRCodeReaderViewController> presentScanner() {
    auto& list = buddyList();
    auto scanner = std::make_shared<QRCodeReaderViewController>();
    scanner->setGroupName("My Contacts");
    scanner->setMParentController(std::static_pointer_cast<platform::ui::ViewController>(list.shared_from_this()));
    list.presentViewController(scanner, true);
    settleAnimations();
    return scanner;
  }
  // A camera frame showing `text` as a code on a white card.
  static platform::ui::ImagePtr frameWith(const std::string& text) { return platform::qr::writeQRCode(text, 480); }

  // Lets the presentation animations finish.
  void settleAnimations() {
    // Time is moved on first, so that animations end and timers fire; settleAll then deals with
    // the work they have queued. The scanner's line moves during this second too, so tests can't
    // count on its place afterwards.
    ui_.advance(1.0);
    settleAll();
  }

  // Returns the bodies in the order they were sent. The match has to be at position 0, so a
  // request that merely contains the prefix further on is left out.
  std::vector<std::string> lookups() {
    std::vector<std::string> out;
    for (const auto& r : standin_.requests())
      if (r.body.rfind("x=120&", 0) == 0) out.push_back(r.body);
    return out;
  }
  int vibrations() {
    int n = 0;
    // The comparison yields true or false, which adds 1 or 0 to the count.
    for (const auto& e : audio_->events()) n += e == "system 4095";
    return n;
  }
  std::string topOfContacts() {
    auto stack = ui_.navigationStack(buddyList().navigationController());
    return stack.empty() ? std::string() : stack.back();
  }
};

TEST_F(QRScannerTest, AddMeCodeVibratesLooksUpAndShowsTheCard) {
  auto scanner = presentScanner();
  picture("qr_scanner_portrait");
  // A white frame holds no code, so feedFrame returns false and the scanner stays open for the
  // next frame. This also shows that the true below comes from the code and not from just any
  // picture.
  EXPECT_FALSE(scanner->session()->feedFrame(platform::ui::Image::solid({480, 480}, (platform::ui::Color{1, 1, 1, 1}))));
  ASSERT_TRUE(scanner->session()->feedFrame(frameWith("Friend>01002")));
  settleAnimations();
  EXPECT_EQ(scanner->userName, "01002");
  EXPECT_FALSE(buddyList().presentedViewController());
  EXPECT_EQ(vibrations(), 1);
  // Comparing the full list proves that one scan sends one lookup, with nothing repeated and no
  // other identifier asked for.
  EXPECT_EQ(lookups(), std::vector<std::string>{kLookupOfBob});
  // The cast gives null when another kind of screen is on top, and the assertion after it stops
  // the test before the card is used.
  auto* card = dynamic_cast<ContactDetailsController*>(buddyList().navigationController()->topViewController());
  ASSERT_TRUE(card);
  ASSERT_TRUE(card->contact());
  EXPECT_EQ(card->contact()->zevriId().value_or(""), "01002");
  EXPECT_FALSE(platform::ui::ProgressOverlay::isVisible());
}

TEST_F(QRScannerTest, OtherCodesOpenTheContentScreenOrSayNotFound) {
  // One table covers the three outcomes. A row with a url expects the web view, a row with a text
  // expects the text view, and a row with neither expects the alert.
  struct Case {
    const char* code;
    const char* url;   // expected content screen address, or null
    const char* text;  // expected content screen text, or null
    bool notFound;     // the "not found" alert instead of a card
    size_t lookups;
  };
  // The two last rows end in the same alert by different ways: "Friend>09999" is looked up once
  // and not found, while "Friend>" has nothing to look up and sends no request.
  const Case cases[] = {
      {"https://example.invalid/page\nsecond line", "https://example.invalid/page", nullptr, false, 0},
      {"hello\nFriend>01002", nullptr, "hello", false, 0},
      {"HTTP://x", nullptr, "HTTP://x", false, 0},
      {"Friend>09999", nullptr, nullptr, true, 1},  // no such user: no empty card
      {"Friend>", nullptr, nullptr, true, 0},       // no identifier: never looked up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Requests and vibrations add up over the rows, so both are noted before the scan and only the
    // difference is checked.
    const size_t before = lookups().size();
    const int vibrated = vibrations();
    auto scanner = presentScanner();
    ASSERT_TRUE(scanner->session()->feedFrame(frameWith(c.code)));
    settleAnimations();
    // Any code that is read vibrates once, whatever its text leads to, including the rows that end
    // in the alert.
    EXPECT_EQ(vibrations(), vibrated + 1);
    EXPECT_EQ(lookups().size() - before, c.lookups);
    auto* top = buddyList().navigationController()->topViewController();
    if (c.notFound) {
      ASSERT_EQ(ui_.alerts().size(), 1u);
      EXPECT_EQ(ui_.alerts()[0]->message(), "No Tulvex user was found for this QR code.");
      EXPECT_FALSE(dynamic_cast<ContactDetailsController*>(top));
      // The alert has to be closed here, because the next row expects to find exactly one.
      ui_.tapAlertButton("OK");
    } else {
      auto* content = dynamic_cast<QRCodeContentViewController*>(top);
      ASSERT_TRUE(content);
      EXPECT_EQ(content->strURL(), c.url ? c.url : "");
      EXPECT_EQ(content->strTxtContent(), c.text ? c.text : "");
      // Just one of the two views may show: the web view is hidden when no url is expected, the
      // text view when one is.
      EXPECT_EQ(content->wVQrcode->isHidden(), c.url == nullptr);
      EXPECT_EQ(content->txtVContent->isHidden(), c.url != nullptr);
      if (c.url) {
        EXPECT_EQ(content->wVQrcode->url(), c.url);
        // The page goes to the browser, and the view says so.
        ASSERT_FALSE(platform::ui::Application::shared().openedURLs().empty());
        EXPECT_EQ(platform::ui::Application::shared().openedURLs().back(), c.url);
      }
      if (c.text) {
        picture("qr_content_text");
      }
      // Taking the content screen off brings the buddy list back to the top, where the next round
      // presents its scanner.
      buddyList().navigationController()->popViewController(false);
    }
    settleAll();
  }
}

TEST_F(QRScannerTest, RotationRestartsTheLineAndCancelClosesWithoutLooking) {
  auto scanner = presentScanner();
  // The timer may have run any number of steps by now, so the present place is read and used as
  // the base for the exact check below.
  const double top = scanner->line->frame().origin.y;  // the timer has been moving it
  EXPECT_GT(top, 110);
  for (int i = 0; i < 30; ++i) scanner->animation1();
  // One call of animation1 moves the line by 2 points, so 30 calls move it by 60.
  EXPECT_EQ(scanner->line->frame().origin.y, top + 60);
  ui_.rotate(platform::ui::Orientation::LandscapeLeft);
  settleAll();
  // A rotation must reset the step count and the direction together with the frame, as the line's
  // place follows from them; a count left over would make it jump at the next step.
  EXPECT_EQ(scanner->num, 0);
  EXPECT_FALSE(scanner->upOrdown);
  EXPECT_EQ(scanner->line->frame(), platform::ui::Rect(230, 110, 520, 2));
  EXPECT_EQ(scanner->imageView->frame(), platform::ui::Rect(210, 100, 600, 600));
  EXPECT_TRUE(scanner->session()->isRunning());
  // The restarted timer moves the line again during this wait. The loop below therefore steps it
  // by hand until num is 0, which gives the 290 steps a known start.
  settleAnimations();
  picture("qr_scanner_landscape");
  while (scanner->num > 0) scanner->animation1();  // down, then back up to the top
  // The line runs down to its width plus 60 and back up.
  for (int i = 0; i < 290; ++i) scanner->animation1();
  // From the top, 290 steps of 2 points make 580, the line's width of 520 plus 60. That is the
  // turning point, so the line stands at 110 + 580 = 690 and its direction has flipped.
  EXPECT_TRUE(scanner->upOrdown);
  EXPECT_EQ(scanner->line->frame().origin.y, 110 + 580);
  ASSERT_TRUE(ui_.tapButton("Cancel"));
  settleAnimations();
  EXPECT_FALSE(buddyList().presentedViewController());
  // Closing has to stop the timer as well, or it would go on moving the line of a closed screen.
  EXPECT_FALSE(scanner->timer->isValid());
  // This frame holds a good code, yet a closed scanner must turn it down. The empty lookups and
  // the zero vibrations below show that nothing came of it.
  EXPECT_FALSE(scanner->session()->feedFrame(frameWith("Friend>01002")));
  settleAll();
  EXPECT_TRUE(lookups().empty());
  EXPECT_EQ(vibrations(), 0);
}

}  // namespace

namespace {

// Adds the buddy list's menus to the scanner fixture. Menus are opened either through the bar
// button or by openActionMenu, and chooseMenuItem then taps an item by its title.
class BuddyMenusTest : public QRScannerTest {
 protected:
  // The meeting callbacks and the device settings are shared beyond one test. The callbacks also
  // capture local variables of the test by reference, so they have to be gone before anything
  // could call them again.
  void TearDown() override {
    BuddylistTableViewController::meetingHandOver() = {};
    platform::Device::current().reset();
    QRScannerTest::TearDown();
  }
  // A missing or closed menu gives an empty list, so comparing titles also fails when the menu did
  // not open.
  std::vector<std::string> menuTitles() {
    std::vector<std::string> out;
    auto& menu = buddyList().stackMenu;
    if (!menu || !menu->isOpen()) return out;
    for (const auto& item : menu->items()) out.push_back(item->stackTitleLabel()->text());
    return out;
  }
  // The failing assertions here end only this helper, not the test that called it; the failure is
  // recorded and the test goes on.
  void chooseMenuItem(const std::string& title) {
    auto& menu = buddyList().stackMenu;
    ASSERT_TRUE(menu);
    for (const auto& item : menu->items())
      if (item->stackTitleLabel()->text() == title) {
        ASSERT_TRUE(ui_.tap(item.get()));
        settleAnimations();
        // Leaves the loop straight after the tap, since choosing an item may close the menu whose
        // items are being walked.
        return;
      }
    FAIL() << "no menu item " << title;
  }
  // Asks the engine's contacts, which may give null for a friend not loaded yet; the tests
  // therefore settle after addFriend before they use it.
  std::shared_ptr<NgnContact> friendContact(const std::string& id) {
    return engine_->getContactByPhoneNumber(id);
  }
  // Sets the ticks directly instead of tapping rows, replacing what was ticked before, and then
  // calls the action button's handler. The contacts keep the order given here, which the meeting
  // test relies on.
  void openActionMenu(const std::vector<std::string>& contacts, const std::vector<std::string>& groups) {
    auto& list = buddyList();
    list.checkedContacts.clear();
    for (const auto& id : contacts) list.checkedContacts.push_back({friendContact(id), {}});
    list.checkedGroups = groups;
    list.actionClicked();
    settleAnimations();
  }
};

TEST_F(BuddyMenusTest, ActionMenuItemsFollowTheTicks) {
  addFriend("01002", "Bob", "Family");
  addFriend("01003", "Carol", "");
  settleAll();
  ASSERT_TRUE(friendContact("01002"));
  struct Case {
    std::vector<std::string> contacts, groups;
    int tag;
    std::vector<std::string> titles;
  };
  // In these rows the tag equals the number of ticked contacts. One contact gets the full menu,
  // two lose the chat and the calls, and a group alone leaves only "Delete" under the tag 0.
  const Case cases[] = {
      {{"01002"}, {}, 1, {"Invite to MCU conference", "Chat", "Audio Call", "Video Call", "Delete"}},
      {{"01002", "01003"}, {}, 2, {"Invite to MCU conference", "Delete"}},
      {{}, {"Work"}, 0, {"Delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    openActionMenu(c.contacts, c.groups);
    EXPECT_EQ(buddyList().stackMenu->tag(), c.tag);
    EXPECT_EQ(menuTitles(), c.titles);
    if (c.tag == 1) picture("qr_action_menu_portrait");
    // The menu has to be closed before the next round opens its own, otherwise the titles read
    // could belong to the earlier one.
    buddyList().stackMenu->dismiss();
    settleAnimations();
  }
  // The add menu on "Tulvex".
  ASSERT_TRUE(ui_.tapBarButton(buddyList().addAttachButton));
  settleAnimations();
  // The add menu uses the same stackMenu member as the action menus, and its tag 10 tells it apart
  // from them.
  EXPECT_EQ(buddyList().stackMenu->tag(), 10);
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{"Add Tulvex Friend", "Scan QR Code", "Create Video Conference"}));
  // The menu is still open while the interface turns, so the picture shows how it is laid out
  // again.
  ui_.rotate(platform::ui::Orientation::LandscapeLeft);
  settleAnimations();
  picture("qr_add_menu_landscape");
}

TEST_F(BuddyMenusTest, MeetingsAreHandedOverWithTheTickedContacts) {
  addFriend("01002", "Bob", "Family");
  addFriend("01003", "Carol", "");
  settleAll();
  // Each callback below stores what it was given in its own list, so the test can tell which of
  // the two ways a menu item took.
  std::vector<platform::Value> started, opened;
  int opens = 0;
  BuddylistTableViewController::meetingHandOver().startMeeting = [&](const std::vector<platform::Value>& p) {
    started = p;
  };
  BuddylistTableViewController::meetingHandOver().openMeetingCreation =
      [&](platform::ui::ViewController&, const std::vector<platform::Value>& p, const std::vector<std::string>&) {
        ++opens;
        opened = p;
      };
  // Carol is ticked first although Bob was added first and comes first by name, so only the
  // ticking order can explain the result.
  openActionMenu({"01003", "01002"}, {});
  chooseMenuItem("Invite to MCU conference");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["name"].asString(), "Carol");  // ticking order
  EXPECT_EQ(started[0]["rollUser"].asString(), "0");
  EXPECT_EQ(started[0]["id"].asString(), "01003");
  EXPECT_EQ(started[1]["id"].asString(), "01002");

  // A long press on Bob's row (the "Family" group).
  auto* row = dynamic_cast<SubCell*>(buddyList().buddyTableForPrivateContact->cellForRow({2, 0}));
  ASSERT_TRUE(row);
  // Confirms that the row is Bob's before it is pressed, so a change in the order of the groups
  // fails here and not in a confusing way further down.
  ASSERT_EQ(row->itemText->text(), "Bob");
  ASSERT_TRUE(ui_.longPress(row, 1.2));
  settleAll();
  // The long press goes to the meeting creation callback, with the pressed contact alone and not
  // the two ticked earlier.
  ASSERT_EQ(opens, 1);
  ASSERT_EQ(opened.size(), 1u);
  const platform::Dictionary* entry = opened[0].dictionary();
  ASSERT_TRUE(entry);
  // Exactly three keys: name, rollUser and id. A further key would fail here even if the three
  // values were right.
  EXPECT_EQ(entry->size(), 3u);
  EXPECT_EQ(opened[0]["name"].asString(), "Bob");
  EXPECT_EQ(opened[0]["rollUser"].asString(), "0");
  EXPECT_EQ(opened[0]["id"].asString(), "01002");

  ASSERT_TRUE(ui_.tapBarButton(buddyList().addAttachButton));
  settleAnimations();
  chooseMenuItem("Create Video Conference");
  EXPECT_EQ(opens, 2);
  // The list still held Bob from the long press, so finding it empty shows that the second call
  // passed an empty list.
  EXPECT_TRUE(opened.empty());
}

// Goes through the two ways in which "Delete" removes nobody: the refusal for a reserved group,
// and the answer "No" to the question.
TEST_F(BuddyMenusTest, DeletingAsksAndKeepsReservedGroups) {
  addFriend("01002", "Bob", "Family");
  addFriend("01003", "Carol", "");
  settleAll();
  // A reserved group ticked with a contact: only the refusal.
  openActionMenu({"01003"}, {"Family"});
  chooseMenuItem("Delete");
  // One alert means that the refusal came instead of the question, not on top of it. Carol was
  // ticked along with the group and must still be a friend afterwards, so the refusal covers the
  // whole selection.
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.alerts()[0]->message(), "You chosen groups are reserved, cannot be removed, and canot be renamed.");
  ui_.tapAlertButton("OK");
  settleAll();
  EXPECT_TRUE(friends().isMyFriendByUri("01003"));

  // "No" deletes nothing but ends the multi-selection.
  openActionMenu({"01003"}, {});
  chooseMenuItem("Delete");
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.alerts()[0]->message(), "Do you want to delete these users?");
  ui_.tapAlertButton("No");
  settleAll();
  EXPECT_TRUE(friends().isMyFriendByUri("01003"));
  EXPECT_TRUE(buddyList().checkedGroups.empty());
  // After "No" the list is back in single selection, so a later menu does not start from old
  // ticks.
  EXPECT_TRUE(buddyList().isSingle());
}

TEST_F(BuddyMenusTest, ScanFromTheAddMenuByPlatformVersion) {
  // From version 7: the scanner screen.
  ASSERT_TRUE(ui_.tapBarButton(buddyList().addAttachButton));
  settleAnimations();
  chooseMenuItem("Scan QR Code");
  EXPECT_TRUE(dynamic_cast<QRCodeReaderViewController*>(buddyList().presentedViewController()));
  // The scanner is closed directly here, since this part is only about which screen the menu
  // opens.
  buddyList().dismissViewController(false);
  settleAnimations();
  // The menu's own window has closed: the main window is key again.
  EXPECT_EQ(ui_.keyWindow(), shell_->window());

  // Before 7: in place over the list.
  platform::Device::current().setSystemVersion("6.1");
  // TearDown resets the device, so the old version set above does not reach the next test.
  auto& list = buddyList();
  // The two rounds cover both ends of a scan. Round 0 starts in portrait, turns to landscape and
  // is cancelled; round 1 starts in the landscape left by round 0 and reads a code.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(ui_.tapBarButton(list.addAttachButton));
    settleAnimations();
    chooseMenuItem("Scan QR Code");
    EXPECT_FALSE(list.presentedViewController());
    ASSERT_TRUE(list.capture);
    // From here the list itself acts as the scanner: it owns the capture, hides its segments and
    // swaps its add button for "Cancel".
    EXPECT_TRUE(list.isScan);
    EXPECT_TRUE(list.capture->isRunning());
    EXPECT_EQ(list.capture->focusMode(), 2);
    EXPECT_EQ(list.capture->rotation(), round == 0 ? 90 : 180);  // the second round starts in landscape
    EXPECT_TRUE(list.contactSegmentedControl->isHidden());
    EXPECT_FALSE(list.navigationItem().rightBarButtonItem());
    ASSERT_TRUE(list.navigationItem().leftBarButtonItem());
    EXPECT_EQ(list.navigationItem().leftBarButtonItem()->title(), "Cancel");
    // The list under the camera must not react to touches, so "Cancel" has to sit in the
    // navigation bar, outside this view.
    EXPECT_FALSE(list.view()->isUserInteractionEnabled());
    if (round == 0) {
      picture("qr_inplace_portrait");
      // Rotating restarts the line from the top.
      for (int i = 0; i < 10; ++i) list.animation1();
      // The timer may have added steps to the ten made by hand, so the place is worked out from
      // num: 2 points a step from the portrait start at 90. With num at 10 that is 110.
      EXPECT_EQ(list.line->frame().origin.y, 90 + 2 * list.num);
      ui_.rotate(platform::ui::Orientation::LandscapeLeft);
      settleAll();
      EXPECT_EQ(list.num, 0);
      EXPECT_EQ(list.capture->rotation(), 180);
      // The view keeps its portrait width on this version: the frames fill
      // it as in portrait, with the line of a turned scan.
      const platform::ui::Rect view = list.view()->bounds();
      EXPECT_EQ(view.width(), 768);
      EXPECT_EQ(list.line->frame(), platform::ui::Rect(50, 110, 580, 2));
      // The 700 wide frame is centred on the portrait width even though the interface is turned:
      // 34 + 700 + 34 = 768.
      EXPECT_EQ(list.imageBg->frame(), platform::ui::Rect(34, 100, 700, 700));
      for (platform::ui::View* v : std::vector<platform::ui::View*>{list.imageBg.get(), list.label.get()})
        EXPECT_TRUE(view.contains(v->frame())) << v->frame().x() << "," << v->frame().y();
      EXPECT_TRUE(list.capture->preview()->frame().contains(view)) << "the camera covers the view";
      settleAnimations();
      picture("qr_inplace_landscape");
      ASSERT_TRUE(ui_.tapBarButton(list.navigationItem().leftBarButtonItem()));
      settleAll();
      EXPECT_FALSE(list.capture);
      // No lookup after the cancelled round means that the one found in round 1 belongs to that
      // round's code.
      EXPECT_EQ(lookups().size(), 0u);
    } else {
      ASSERT_TRUE(list.capture->feedFrame(frameWith("Friend>01002")));
      settleAnimations();
      EXPECT_FALSE(list.capture);
      // The count runs over both rounds, so 1 also shows that cancelling did not vibrate.
      EXPECT_EQ(vibrations(), 1);
      EXPECT_EQ(lookups(), std::vector<std::string>{kLookupOfBob});
      EXPECT_TRUE(dynamic_cast<ContactDetailsController*>(list.navigationController()->topViewController()));
      list.navigationController()->popViewController(false);
      settleAll();
    }
    // Both ends, cancelled or read, have to undo all that the scan changed. The second round
    // depends on it, because it opens the menu again through the restored add button.
    EXPECT_FALSE(list.contactSegmentedControl->isHidden());
    EXPECT_EQ(list.navigationItem().rightBarButtonItem(), list.addAttachButton);
    EXPECT_FALSE(list.navigationItem().leftBarButtonItem());
    EXPECT_TRUE(list.view()->isUserInteractionEnabled());
    EXPECT_FALSE(list.scanTimer->isValid());
  }
}

// The scanner screen fills the view it gets in either orientation: from
// platform version 8 the view turns to 1024 x 768 in landscape; on 7 it keeps
// its portrait size. Opened in one orientation and turned to the other.
TEST_F(BuddyMenusTest, ScannerScreenFillsItsViewOnEveryPlatformVersion) {
  using platform::ui::Orientation;
  using platform::ui::Rect;
  // The scanner is opened in one orientation and turned to the other within the same case, so both
  // its first layout and its new layout are checked.
  struct Case {
    const char* version;
    Orientation opened, turned;
  };
  const Case cases[] = {
      {"7.0", Orientation::Portrait, Orientation::LandscapeLeft},
      {"7.0", Orientation::LandscapeRight, Orientation::Portrait},
      {"17.0", Orientation::Portrait, Orientation::LandscapeLeft},
      {"17.0", Orientation::LandscapeRight, Orientation::Portrait},
  };
  for (const Case& c : cases) {
    platform::Device::current().setSystemVersion(c.version);
    ui_.rotate(c.opened);
    settleAll();
    auto scanner = presentScanner();
    // The first pass checks the screen as it was opened and makes no turn; the second rotates it
    // and runs the same checks again.
    for (Orientation o : {c.opened, c.turned}) {
      const bool landscape = platform::ui::isLandscape(o);
      // The first character of the version picks the name: "7.0" gives "v7_" and "17.0" gives
      // "v17_".
      const std::string name =
          std::string("qr_scanner_") + (c.version[0] == '7' ? "v7_" : "v17_") + (landscape ? "landscape" : "portrait");
      SCOPED_TRACE(name + (o == c.turned ? " turned" : " opened"));
      if (o != c.opened) {
        ui_.rotate(o);
        settleAll();
      }
      platform::ui::View* view = scanner->view();
      // The bounds are converted to window coordinates, so a view that has the right size but is
      // shifted off the screen fails as well.
      const Rect shown = view->convertRect(view->bounds(), nullptr);
      EXPECT_EQ(shown, ui_.keyWindow()->bounds()) << "the scanner covers the screen";
      const Rect b = view->bounds();
      const std::vector<platform::ui::View*> parts = {scanner->imageView.get(), scanner->line.get(),
                                                      scanner->labIntroudction.get(), scanner->scanButton.get(),
                                                      scanner->session()->preview().get()};
      for (platform::ui::View* v : parts) {
        const Rect r = v->frame();
        EXPECT_TRUE(b.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " in "
                                   << b.width() << "x" << b.height();
      }
      const Rect frame = scanner->imageView->frame();
      // The tolerance of 2 is needed: on a 1024 wide view the landscape frame has its middle at
      // 210 + 300 = 510, while the view's is at 512.
      EXPECT_NEAR(frame.midX(), b.midX(), 2) << "the frame picture in the middle";
      EXPECT_TRUE(frame.contains(scanner->session()->preview()->frame())) << "the camera inside the frame";
      settleAnimations();
      // Only the turned pass takes a picture. The two cases of a version turn in opposite
      // directions, so each version still gets one portrait and one landscape picture.
      if (o == c.turned) picture(name);
    }
    ASSERT_TRUE(ui_.tapButton("Cancel"));
    settleAnimations();
    EXPECT_FALSE(buddyList().presentedViewController());
    EXPECT_EQ(ui_.keyWindow(), shell_->window());
  }
}

// The "All" sheet's "Add Phone Contact": the new-person screen is pushed;
// Done saves the person into the address book and the list shows it,
// Cancel saves nothing; both pop the screen.
class AddPhoneContactTest : public BuddyMenusTest {
 protected:
  // The folder name holds the process number and the test's name, so tests running side by side do
  // not share an address book. The folder is set before the base SetUp, so that what starts there
  // already uses it.
  void SetUp() override {
    book_ = std::filesystem::temp_directory_path() /
            ("itulvex-phonecontact-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process number may have left; the file counts start
    // from nothing.
    std::filesystem::remove_all(book_);
    platform::addressbook::AddressBook::setFolder(book_);
    BuddyMenusTest::SetUp();
  }
  // Takes down in the opposite order to SetUp: first the screens that use the book, then the
  // book's setting, and the folder last.
  void TearDown() override {
    BuddyMenusTest::TearDown();
    platform::addressbook::AddressBook::reset();
    std::filesystem::remove_all(book_);
  }
  // Errors go into ec instead of being thrown, so a folder that does not exist yet counts as 0
  // cards. The tests that expect nothing saved can rely on that.
  size_t cardFiles() {
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(book_, ec), end; !ec && it != end; it.increment(ec))
      n += it->path().extension() == ".vcf";
    return n;
  }
  // Opens the sheet on "All" and chooses "Add Phone Contact".
  platform::ui::NewPersonViewController* openNewPerson() {
    auto& list = buddyList();
    EXPECT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 2));
    settleAll();
    EXPECT_TRUE(ui_.tapBarButton(list.addAttachButton));
    settleAnimations();
    EXPECT_TRUE(list.actMultiSelect);
    // The checks here are EXPECT ones because an ASSERT cannot be used in a function that returns
    // a value. Hence the early return by hand, which keeps the next line from using a null sheet.
    if (!list.actMultiSelect) return nullptr;
    EXPECT_EQ(list.actMultiSelect->tag(), 999);
    EXPECT_TRUE(ui_.tapSheetButton("Add Phone Contact"));
    settleAnimations();
    // Null when another screen is on top, so callers have to assert the result before they use it.
    return dynamic_cast<platform::ui::NewPersonViewController*>(list.navigationController()->topViewController());
  }
  // Matches a part of the row's text, so "Zoe" also finds a row that reads "Zoe Quill".
  bool listShows(const std::string& name) {
    auto& list = buddyList();
    auto rows = ui_.tableRows(list.buddyTableForPrivateContact.get());
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(name) != std::string::npos; });
  }
  std::filesystem::path book_;
};

TEST_F(AddPhoneContactTest, DoneSavesThePersonAndTheListShowsIt) {
  auto* screen = openNewPerson();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->doneButton()->isEnabled()) << "nothing typed yet";
  EXPECT_TRUE(screen->phoneField()->text().empty()) << "no phone number at the start";
  ASSERT_TRUE(ui_.typeText(screen->firstNameField(), "Zoe"));
  // The first name alone is enough to allow saving; the last name and the number are added only
  // afterwards.
  EXPECT_TRUE(screen->doneButton()->isEnabled());
  ASSERT_TRUE(ui_.typeText(screen->lastNameField(), "Quill"));
  ASSERT_TRUE(ui_.typeText(screen->phoneField(), "555 0101"));
  ui_.rotate(platform::ui::Orientation::Portrait);
  settleAnimations();
  picture("new_person_portrait");
  ui_.rotate(platform::ui::Orientation::LandscapeLeft);
  settleAnimations();
  picture("new_person_landscape");

  ASSERT_TRUE(ui_.tapBarButton(screen->doneButton()));
  settleAnimations();
  // The cast makes both sides the same pointer type, and comparing addresses shows that it is the
  // original list on top and not a new one.
  EXPECT_EQ(dynamic_cast<BuddylistTableViewController*>(buddyList().navigationController()->topViewController()),
            &buddyList())
      << "popped after saving";
  EXPECT_EQ(cardFiles(), 1u);
  auto people = platform::addressbook::AddressBook::create()->copyArrayOfAllPeople();
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]->firstName(), "Zoe");
  EXPECT_EQ(people[0]->lastName(), "Quill");
  // The number is stored as typed, with its space, under the label "CELL". The email field was
  // left alone and must not create an empty entry.
  EXPECT_EQ(people[0]->phones(), (std::vector<platform::addressbook::LabeledValue>{{"CELL", "555 0101"}}));
  EXPECT_TRUE(people[0]->emails().empty());
  // The saved person reaches the engine and the list some time after the save, so the check is
  // repeated for up to 10 seconds. Settling inside the condition lets the queued work run between
  // tries, and a failure prints the screen's content.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        settleAll();
        return engine_->getContactByPhoneNumber("555 0101") != nullptr && listShows("Zoe");
      },
      std::chrono::seconds(10)))
      << ui_.dump();
  picture("new_person_saved_list");
}

TEST_F(AddPhoneContactTest, CancelSavesNothing) {
  auto* screen = openNewPerson();
  ASSERT_TRUE(screen);
  // Something has to be typed first; with an empty form, saving nothing would prove little about
  // "Cancel".
  ASSERT_TRUE(ui_.typeText(screen->firstNameField(), "Never"));
  ASSERT_TRUE(ui_.tapBarButton(screen->cancelButton()));
  settleAnimations();
  EXPECT_EQ(dynamic_cast<BuddylistTableViewController*>(buddyList().navigationController()->topViewController()),
            &buddyList());
  EXPECT_EQ(cardFiles(), 0u);
  EXPECT_FALSE(listShows("Never"));
}

// Blanks do not make a person; a save the address book refuses keeps the
// screen and what was typed, and says why.
TEST_F(AddPhoneContactTest, BlanksKeepDoneOffAndARefusedSaveKeepsTheScreen) {
  auto* screen = openNewPerson();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(ui_.typeText(screen->firstNameField(), "   "));
  ASSERT_TRUE(ui_.typeText(screen->phoneField(), " "));
  // Both fields hold text, but only spaces, so they count as empty.
  EXPECT_FALSE(screen->doneButton()->isEnabled());
  ASSERT_TRUE(ui_.typeText(screen->emailField(), "zoe@example.test"));
  // An email address by itself is enough to allow saving, even with blanks in the name and the
  // number.
  ASSERT_TRUE(screen->doneButton()->isEnabled());

  // Access is taken away only around this one attempt and given back before the results are
  // checked, so a check that stops the test there does not leave the book locked.
  platform::addressbook::AddressBook::setAccessGranted(false);
  ASSERT_TRUE(ui_.tapBarButton(screen->doneButton()));
  settleAnimations();
  platform::addressbook::AddressBook::setAccessGranted(true);
  auto* alert = ui_.topAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Cannot Save Contact");
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  settleAnimations();
  // The same screen object must still be on top, as a new one in its place would have lost the
  // typed text.
  EXPECT_EQ(buddyList().navigationController()->topViewController(), screen);
  EXPECT_EQ(screen->emailField()->text(), "zoe@example.test");
  EXPECT_EQ(cardFiles(), 0u);

  // Allowed again, the same screen saves.
  ASSERT_TRUE(ui_.tapBarButton(screen->doneButton()));
  settleAnimations();
  EXPECT_EQ(cardFiles(), 1u);
  // The earlier refusal leaves nothing behind that blocks the screen: the second tap writes one
  // card and the screen goes away.
  EXPECT_NE(buddyList().navigationController()->topViewController(), screen);
}

// The tests' cameras film only the test pattern: no camera to scan with, so
// the scanner offers a picture file from the user's pictures folder.
TEST_F(QRScannerTest, WithoutACameraACodeIsReadFromAPictureFile) {
  const std::filesystem::path pictures = platform::album::picturesFolder();
  std::filesystem::create_directories(pictures);
  // Writes the PNG bytes unchanged, hence the binary mode. An assertion that fails in here ends
  // only this helper.
  auto write = [&](const std::string& name, const platform::ui::ImagePtr& picture) {
    auto bytes = picture->pngData();
    FILE* f = std::fopen((pictures / name).c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  // Three files are laid out: a picture without a code, a picture with one, and a text file. The
  // text file holds a well-formed add-me line, yet must not even be offered.
  write("blank.png", platform::ui::Image::solid({200, 200}, platform::ui::Color{1, 1, 1, 1}));
  write("code.png", frameWith("Friend>01002"));
  { FILE* f = std::fopen((pictures / "notes.txt").c_str(), "w"); std::fputs("Friend>09999", f); std::fclose(f); }

  auto scanner = presentScanner();
  EXPECT_FALSE(scanner->session()->hasCamera());
  // Without a camera the button for picture files has to show, and the hint text changes to match.
  ASSERT_FALSE(scanner->fileButton->isHidden());
  EXPECT_EQ(scanner->labIntroudction->text(), "There is no camera here: read a QR code from a picture file.");
  // Opens the chooser anew on each call, checks its folder and its list, and then taps the row of
  // the given file. The list is asserted before the search, so the name is sure to be found:
  // "blank.png" is row 0 and "code.png" row 1.
  auto choose = [&](const std::string& name) {
    ASSERT_TRUE(ui_.tapButton("Read a Picture File..."));
    settleAnimations();
    auto* chooser = dynamic_cast<platform::ui::FileChooserController*>(scanner->presentedViewController());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->folder(), pictures);
    std::vector<std::string> names;
    for (const auto& e : chooser->entries()) names.push_back(e.path.filename().string());
    ASSERT_EQ(names, (std::vector<std::string>{"blank.png", "code.png"})) << "pictures only";
    size_t row = std::find(names.begin(), names.end(), name) - names.begin();
    ASSERT_TRUE(ui_.tapRow(chooser->tableView(), {0, int(row)}));
    settleAnimations();
  };

  choose("blank.png");
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.alerts()[0]->message(), "No QR code was found in this picture.");
  ui_.tapAlertButton("OK");
  settleAll();
  // The failed picture closes only the chooser; the second call of choose needs the scanner still
  // there.
  EXPECT_EQ(buddyList().presentedViewController(), scanner.get()) << "the scanner stays for another try";

  choose("code.png");
  EXPECT_FALSE(buddyList().presentedViewController());
  // The count covers both pictures, so the blank one did not vibrate.
  EXPECT_EQ(vibrations(), 1);
  EXPECT_EQ(lookups(), std::vector<std::string>{kLookupOfBob});
  EXPECT_TRUE(dynamic_cast<ContactDetailsController*>(buddyList().navigationController()->topViewController()));
}

// A camera that films a code held up to it: the scanner reads it from the
// camera's own pictures, with no picture fed in by hand.
class CodeInFrontSource : public platform::video::FrameSource {
 public:
  explicit CodeInFrontSource(platform::ui::ImagePtr code) : code_(std::move(code)) {}
  // Draws the same picture whatever the time passed in, and reports a frame on each call, so the
  // scanner sees the code for as long as it films.
  bool render(platform::video::PixelBuffer& buffer, uint64_t) override {
    // For the 640 x 480 camera below, the side is 480 * 3 / 4 = 360, placed at left 140 and top
    // 60. That leaves a border all round the code.
    const int w = buffer.width(), h = buffer.height(), side = std::min(w, h) * 3 / 4;
    const int left = (w - side) / 2, top = (h - side) / 2;
    // Steps from camera pixels to code pixels: 480 / 360 gives about 1.33, so the camera's middle
    // (320, 240) takes the code's pixel (240, 240).
    const double scale = code_->size().width / side;
    platform::video::fillFromRgb(buffer, [&](int x, int y) {
      if (x < left || y < top || x >= left + side || y >= top + side) return platform::video::Rgb{200, 190, 180};
      auto c = code_->pixel(int((x - left) * scale), int((y - top) * scale));
      // Each pixel becomes pure black or pure white. Looking at red alone is enough, as the code
      // has no colours.
      const uint8_t v = c.r > 0.5 ? 255 : 0;
      return platform::video::Rgb{v, v, v};
    });
    return true;
  }

 private:
  platform::ui::ImagePtr code_;
};

TEST_F(QRScannerTest, TheCameraFilmsACodeAndTheScannerReadsIt) {
  using platform::video::CaptureDevices;
  // All other cameras are removed first, so the scanner can only pick the one installed here. This
  // has to happen before the scanner is presented.
  CaptureDevices::removeAll();
  CaptureDevices::install(std::make_shared<platform::video::CaptureDevice>(
      "webcam", platform::video::CapturePosition::Front,
      std::make_unique<CodeInFrontSource>(frameWith("Friend>01002")), platform::video::PixelFormat::NV12, 640, 480));
  auto scanner = presentScanner();
  EXPECT_TRUE(scanner->session()->hasCamera()) << "the desktop's one camera serves the back camera's scanner";
  EXPECT_TRUE(scanner->fileButton->isHidden());
  EXPECT_EQ(scanner->labIntroudction->text(), "Align the QR Code within the frame to scan!");
  // The frames arrive in the camera's own time, so the test looks every 20 milliseconds, for up to
  // 10 seconds, until the scanner has stored an identifier.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        ui_.settle();
        return !scanner->userName.empty();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(20)));
  EXPECT_EQ(scanner->userName, "01002");
  // At least one frame was shown, which ties the result to the camera, as this test never calls
  // feedFrame.
  EXPECT_GE(scanner->session()->framesShown(), 1u);
  settleAnimations();
  EXPECT_FALSE(buddyList().presentedViewController());
  // The camera goes on showing the same code, yet only one lookup may be sent: the first reading
  // has to end the scan.
  EXPECT_EQ(lookups(), std::vector<std::string>{kLookupOfBob});
  EXPECT_TRUE(dynamic_cast<ContactDetailsController*>(buddyList().navigationController()->topViewController()));
  // Puts the usual cameras back, since the device list is shared with the tests that run later.
  CaptureDevices::reset();
}

}  // namespace
