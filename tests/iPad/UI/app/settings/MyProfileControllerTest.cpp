// The call-settings and password pages: what each row shows for the stored
// values, what a switch or field writes and what reaches the stack, the
// hardware-encoder choice, the password rules, and their look.
#include "iPad/UI/app/settings/MyProfileController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "iPad/UI/app/shared/CellLabell.h"
#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStackSettingsSink.h"
#include "messaging/NgnPresenceService.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/video/ImagePicker.h"
#include "tests/iPad/UI/app/settings/SettingsScreenTest.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using namespace platform::ui;
using Page = MyProfileController::Page;

// Six characters long on purpose of the rules' order: typed as the new password it meets the
// minimum length, so only the same-as-old rule can refuse it.
constexpr char kStoredPassword[] = "s3cret";

// What the settings store last handed to the stack.
class LastPushSink : public NgnStackSettingsSink {
 public:
  // The empty overrides take values that these tests do not look at; the others keep the last
  // value pushed, overwriting the one before.
  void defaultsSetPrefVideoSize(int) override {}
  void defaultsSetAvpfMode(int) override {}
  void defaultsSetSRtpMode(int) override {}
  void defaultsSetIceEnabled(bool enabled) override { ice = enabled; }
  void setCodecPriority(int64_t, int) override {}
  void setCodecs(int64_t m) override { mask = m; }
  bool hasSipStack() const override { return true; }
  void setSTUNServerIP(const std::optional<std::string>& s, uint16_t p) override {
    stun = s;
    stunPort = p;
  }
  // -1 stands for "nothing pushed yet". It has every bit set, so a bit test on it would pass by
  // itself; check that it has changed before testing bits.
  int64_t mask = -1;
  // Empty until the first push, which tells "never pushed" apart from "pushed as off".
  std::optional<bool> ice;
  std::optional<std::string> stun;
  uint16_t stunPort = 0;
};

// Opens one settings page at a time on a navigation controller over a started engine. What a page
// writes is checked in two places: the configuration store, and the sink that stands where the
// stack would be.
class MyProfileControllerTest : public SettingsScreenTest {
 protected:
  void SetUp() override {
    useBundledResources();
    NgnEngine::Options options;
    // The profile page's status row works on the presence service, so the engine is given one
    // here.
    options.presenceService = [] { return std::make_unique<NgnPresenceService>(); };
    startEngine(options);  // signed in: changes reach the stack
    config->setStringWithKey(IDENTITY_PASSWORD, std::string(kStoredPassword));
    // Attached after the engine has started, so the sink takes what is pushed from here on.
    config->setStackSettingsSink(sink);
    root = std::make_shared<ViewController>();
    showInNavigation(root);
  }
  void TearDown() override {
    // The sink is detached first, then the window, the navigation and the page are released, all
    // before the engine they work with is destroyed.
    config->setStackSettingsSink(nullptr);
    window.reset();
    nav.reset();
    screen.reset();
    NgnEngine::destroyInstance();
  }

  // Pushes a new page without animation. The type is set before the push, so the page already
  // knows its rows when it comes up. Pop the page before opening the next, or the pages pile up.
  void open(int page) {
    screen = MyProfileController::initWithNibName();
    screen->setNType(page);
    nav->pushViewController(screen, false);
    ui.settle();
  }
  TableViewCell* cell(int row) { return shownCell(screen->tableView, {0, row}); }
  // Takes the first switch in the row's content view; null when the row has none, so tests assert
  // on it before reading its state.
  Switch* switchOf(int row) {
    for (auto& v : cell(row)->contentView()->subviews())
      if (auto* s = dynamic_cast<Switch*>(v.get())) return s;
    return nullptr;
  }
  // The value label is told from the title by its left edge at exactly 250. If the page moves that
  // column, this returns an empty string for each row; with several labels there, the last one
  // wins.
  std::string valueOf(int row) {
    std::string text;
    for (auto& v : cell(row)->contentView()->subviews())
      if (auto* l = dynamic_cast<Label*>(v.get()); l && l->frame().origin.x == 250) text = l->text();
    return text;
  }
  // Takes the landscape picture first and leaves the interface in portrait. The pictures go to the
  // test's own directory; they are copied out only when the environment variable names a
  // directory, which must exist, since copy_file creates none.
  void picture(const std::string& name) {
    for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
      ui.rotate(o);
      ui.settle();
      std::string file = name + (isLandscape(o) ? "-landscape" : "-portrait");
      auto path = env.root() / (file + ".png");
      ASSERT_TRUE(ui.screenshot(path));
      if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
        std::filesystem::copy_file(path, std::filesystem::path(keep) / (file + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Each row's field sits on its title's line, inside the row, in both
  // orientations; `whole`: and shows its whole text.
  void expectFieldsBesideTitles(const std::vector<std::pair<int, TextField*>>& rows, bool whole) {
    // Leaves the interface in portrait, like picture(). The cell is fetched again after each turn,
    // so the frames compared belong to the current layout.
    for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
      ui.rotate(o);
      ui.settle();
      for (auto [row, field] : rows) {
        SCOPED_TRACE(std::to_string(row) + (isLandscape(o) ? " landscape" : " portrait"));
        TableViewCell* c = cell(row);
        ASSERT_TRUE(c && field);
        ASSERT_EQ(field->superview(), c->contentView());
        // Rows come in two kinds: CellLabell has a title label of its own, the others use the
        // standard text label.
        auto* title = dynamic_cast<CellLabell*>(c) ? dynamic_cast<CellLabell*>(c)->label.get() : c->textLabel();
        const Rect f = field->frame(), t = title->frame();
        EXPECT_NEAR(f.midY(), t.midY(), 1) << "off the title's line";
        EXPECT_TRUE(c->contentView()->bounds().contains(f));
        // Measures the title's text and not its frame, which may be wider than the words. With a
        // title starting at 20 and 100 wide, the field may start at 120 or further right.
        EXPECT_LE(measureText(title->text(), title->font()).width + t.x(), f.x()) << "under the title";
        if (whole) {
          // Eight points of the width are held back from the text: a field 208 wide may show at
          // most 200 of it.
          EXPECT_LE(measureText(field->text(), field->font()).width, f.width() - 8) << field->text();
        }
      }
    }
  }

  std::shared_ptr<LastPushSink> sink = std::make_shared<LastPushSink>();
  std::shared_ptr<ViewController> root;
  std::shared_ptr<MyProfileController> screen;
};

TEST_F(MyProfileControllerTest, PagesShowTheCodedDefaults) {
  open(Page::kPageNatTraversal);
  EXPECT_EQ(ui.tableRows(screen->tableView), (std::vector<std::string>{"Enable STUN/TURN", "Server", "Port"}));
  ASSERT_NE(switchOf(0), nullptr);
  EXPECT_FALSE(switchOf(0)->isOn());
  // Called for its effect: the row is brought up first, and the check then reads the page's own
  // field.
  cell(2);
  EXPECT_EQ(screen->txt_STUN_PORT->text(), "3478");
  picture("nat-traversal");
  // A long name, to try the field's width. It is stored while the old page is still up, so the
  // page is popped and opened again to show it.
  config->setStringWithKey(NATT_STUN_SERVER, "stun.conference-relay.itulvex.example");
  nav->popViewController(false);
  open(Page::kPageNatTraversal);
  expectFieldsBesideTitles({{1, screen->txt_STUN_SERVER.get()}, {2, screen->txt_STUN_PORT.get()}}, true);
  nav->popViewController(false);

  open(Page::kPageAudio);
  const bool audioOn[] = {true, false, true, true, true, false};  // OPUS 16k, 48k, GSM, G.729, PCMU, PCMA
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    ASSERT_NE(switchOf(row), nullptr);
    EXPECT_EQ(switchOf(row)->isOn(), audioOn[row]);
  }
  picture("audio-codecs");
  nav->popViewController(false);

  open(Page::kPageVideo);
  const bool videoOn[] = {true, false, false, false};  // H.264, VP8, H.263, H.263+
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    ASSERT_NE(switchOf(row), nullptr);
    EXPECT_EQ(switchOf(row)->isOn(), videoOn[row]);
  }
  EXPECT_EQ(valueOf(4), "High Profile");
  picture("video-codecs");
}

TEST_F(MyProfileControllerTest, RowControlsStayInsideTheirRowsWithTheTitlesInsetOnTheRight) {
  // Each page is popped and settled before the next is pushed, so the rows measured belong to the
  // page named in the trace.
  for (int page : {Page::kPageNatTraversal, Page::kPageAudio, Page::kPageVideo, Page::kPageChangePassword}) {
    SCOPED_TRACE("page " + std::to_string(page));
    open(page);
    expectRowControlsInset(screen->tableView);
    nav->popViewController(false);
    ui.settle();
  }
}

TEST_F(MyProfileControllerTest, EachCodecSwitchFlipsItsKeyAndItsBitOfTheStackMask) {
  struct Case {
    int page, row;
    const char* key;
    int64_t bit;
  };
  const Case cases[] = {
      {Page::kPageAudio, 0, MEDIA_CODEC_USE_OPUS16K, 0x1000}, {Page::kPageAudio, 1, MEDIA_CODEC_USE_OPUS, 0x800},
      {Page::kPageAudio, 2, MEDIA_CODEC_USE_GSM, 0x10},       {Page::kPageAudio, 3, MEDIA_CODEC_USE_G729AB, 0x4000},
      {Page::kPageAudio, 4, MEDIA_CODEC_USE_PCMU, 0x40},      {Page::kPageAudio, 5, MEDIA_CODEC_USE_PCMA, 0x20},
      {Page::kPageVideo, 0, MEDIA_CODEC_USE_H264BP, 0x100000}, {Page::kPageVideo, 1, MEDIA_CODEC_USE_VP8, 0x4000000},
      {Page::kPageVideo, 2, MEDIA_CODEC_USE_H263, 0x20000},   {Page::kPageVideo, 3, MEDIA_CODEC_USE_H263P, 0x40000},
  };
  // Every switch is flipped twice. GSM, for instance, starts on: the first flip must store false
  // and clear 0x10 in the mask, the second must store true and set it again. That also leaves the
  // defaults in place for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    open(c.page);
    bool before = config->getBoolWithKey(c.key);
    // Back to the "nothing pushed" mark, so that a mask left by the case before cannot pass for
    // this one's push.
    sink->mask = -1;
    ASSERT_TRUE(ui.toggle(switchOf(c.row)));
    EXPECT_EQ(config->getBoolWithKey(c.key), !before);
    ASSERT_NE(sink->mask, -1) << "the change reached the stack";
    EXPECT_EQ((sink->mask & c.bit) != 0, !before);
    // The switch is looked up again instead of kept, since the row's cell may have been replaced
    // after the first flip.
    ASSERT_TRUE(ui.toggle(switchOf(c.row)));
    EXPECT_EQ(config->getBoolWithKey(c.key), before);
    EXPECT_EQ((sink->mask & c.bit) != 0, before);
    nav->popViewController(false);
    ui.settle();
  }
}

TEST_F(MyProfileControllerTest, StunSwitchTurnsIceWithItAndFieldsWriteOnEndOfEditingOnly) {
  open(Page::kPageNatTraversal);
  // One flip writes two keys, STUN and ICE, and pushes the ICE state to the stack; the flip at the
  // end of the test must take both back.
  ASSERT_TRUE(ui.toggle(switchOf(0)));
  EXPECT_TRUE(config->getBoolWithKey(NATT_USE_STUN));
  EXPECT_TRUE(config->getBoolWithKey(NATT_USE_ICE));
  EXPECT_EQ(sink->ice, true);

  cell(1);
  auto* server = screen->txt_STUN_SERVER.get();
  // Emptied directly, because the typing that follows adds to the text already there.
  server->setText("");
  ui.typeText(server, "127.0.0.1");
  EXPECT_NE(config->getStringWithKey(NATT_STUN_SERVER), "127.0.0.1") << "not before the edit ends";
  ui.pressReturn(server);
  EXPECT_EQ(config->getStringWithKey(NATT_STUN_SERVER), "127.0.0.1");
  cell(2);
  auto* port = screen->txt_STUN_PORT.get();
  port->setText("");
  ui.typeText(port, "3479");
  ui.pressReturn(port);
  EXPECT_EQ(config->getIntWithKey(NATT_STUN_PORT), 3479);
  EXPECT_EQ(sink->stun, std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(sink->stunPort, 3479);
  // A text that is no port: the kept one stays and shows again, and the
  // person is told; one led by a port keeps that number alone.
  const struct {
    const char* typed;
    const char* kept;
    bool told;
  } typings[] = {{"12ab99999", "12", false}, {"99999", "12", true}, {"abc", "12", true}, {"3478", "3478", false}};
  // The rows depend on their order, as a refused text leaves the number of the row before.
  // "12ab99999" gives 12; 99999 is above 65535, the highest port, so 12 stays; "abc" has no
  // leading digits, so 12 stays again; 3478 then replaces it.
  for (const auto& t : typings) {
    SCOPED_TRACE(t.typed);
    while (!port->text().empty()) ASSERT_TRUE(ui.deleteBackward(port));
    ui.typeText(port, t.typed);
    ui.pressReturn(port);
    EXPECT_EQ(config->getStringWithKey(NATT_STUN_PORT), t.kept);
    EXPECT_EQ(port->text(), t.kept);
    EXPECT_EQ(ui.topAlert() != nullptr, t.told);
    // The alert is closed before the next round, which would otherwise find it and take it for its
    // own.
    if (ui.topAlert()) ASSERT_TRUE(ui.tapAlertButton("OK"));
  }
  EXPECT_EQ(sink->stunPort, 3478);

  ASSERT_TRUE(ui.toggle(switchOf(0)));
  EXPECT_FALSE(config->getBoolWithKey(NATT_USE_STUN));
  EXPECT_FALSE(config->getBoolWithKey(NATT_USE_ICE));
  EXPECT_FALSE(sink->stun.has_value()) << "STUN off gives the stack no server";
}

TEST_F(MyProfileControllerTest, HardwareEncoderSheetStoresTheChoiceAndCancelNothing) {
  open(Page::kPageVideo);
  ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 4}));
  ASSERT_NE(ui.topSheet(), nullptr);
  // Cancel is tried before any choice is made, while the key still has its default to compare
  // with.
  ASSERT_TRUE(ui.tapSheetButton("Cancel"));
  EXPECT_EQ(config->getIntWithKey(MEDIA_VIDEO_HARDWARE_ENCODER), DEFAULT_MEDIA_VIDEO_HARDWARE_ENCODER);
  ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 4}));
  ASSERT_TRUE(ui.tapSheetButton("Not Use"));
  EXPECT_EQ(config->getIntWithKey(MEDIA_VIDEO_HARDWARE_ENCODER), 0);
  EXPECT_EQ(valueOf(4), "Not Use");
}

TEST_F(MyProfileControllerTest, PasswordPageRefusesInTheRulesOrderBeforeAnyRequest) {
  struct Case {
    const char *old, *fresh, *confirm, *notice;
  };
  // Each row keeps the rules ahead of its own and breaks just one, so the notice shows which rule
  // spoke first. Two empty new passwords are equal and still get the mismatch notice; "abcde" has
  // five characters, one too few.
  const Case cases[] = {
      {"wrong", "abcdef", "abcdef", "Input old password"},
      {kStoredPassword, "abcdef", "abcdeg", "New Password do not match"},
      {kStoredPassword, "", "", "New Password do not match"},
      {kStoredPassword, kStoredPassword, kStoredPassword, "New Password should not be same as old password!"},
      {kStoredPassword, "abcde", "abcde", "The password must be at least six characters."},
  };
  open(Page::kPageChangePassword);
  EXPECT_EQ(ui.tableRows(screen->tableView), (std::vector<std::string>{"Old Pass:", "New Pass:", "Confirm Pass:"}));
  picture("change-password");
  // Run while the fields are still empty, so only their place is checked, not whether a text fits.
  expectFieldsBesideTitles({{0, screen->oldPass.get()}, {1, screen->newPass.get()}, {2, screen->confirmNewPass.get()}},
                           false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    // The three rows are brought up first, so that the page's fields are there to be cleared and
    // typed into.
    cell(0);
    cell(1);
    cell(2);
    for (auto* f : {screen->oldPass.get(), screen->newPass.get(), screen->confirmNewPass.get()}) f->setText("");
    ui.typeText(screen->oldPass.get(), c.old);
    ui.typeText(screen->newPass.get(), c.fresh);
    ui.typeText(screen->confirmNewPass.get(), c.confirm);
    ASSERT_TRUE(ui.tapBarButton(screen->saveButton));
    // Checked straight after the tap, with no settling or waiting: the refusal has to come from
    // the page itself.
    ASSERT_NE(ui.topAlert(), nullptr);
    EXPECT_EQ(ui.topAlert()->message(), c.notice);
    ui.tapAlertButton("OK");
    // A refusal changes nothing: the stored password stays and the page remains on top for another
    // try.
    EXPECT_EQ(config->getStringWithKey(IDENTITY_PASSWORD), kStoredPassword);
    EXPECT_EQ(nav->topViewController(), screen.get());
  }
}

TEST_F(MyProfileControllerTest, ProfilePageListsItsRowsAndStoresTheChosenStatus) {
  open(Page::kPageProfile);
  EXPECT_EQ(ui.tableRows(screen->tableView, 0),
            (std::vector<std::string>{"My Avatar", "Display Name", "Status | Offline", "My QR Code"}));
  EXPECT_TRUE(ui.tableRows(screen->tableView, 1).empty());
  EXPECT_EQ(ui.tableRows(screen->tableView, 2), std::vector<std::string>{"Change Password"});
  // Without a presence service the status checks below would have nothing to read, so the test
  // stops here.
  ASSERT_NE(engine->getPresenceService(), nullptr);
  struct Case {
    const char* button;
    int stored;
  };
  // The page starts at Offline and no status repeats, so each round has to make a real change in
  // both the service and the row.
  const Case cases[] = {{"Busy", 2}, {"Invisible", 7}, {"Online", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 2}));
    ASSERT_TRUE(ui.tapSheetButton(c.button));
    EXPECT_EQ(static_cast<int>(engine->getPresenceService()->getMyPresence()), c.stored);
    EXPECT_EQ(valueOf(2), c.button);
  }
  // "My QR Code" shows the user's add-me code.
  ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 3}));
  ui.settle();
  auto* qr = dynamic_cast<QRCodeGenerator*>(nav->topViewController());
  ASSERT_NE(qr, nullptr);
  EXPECT_FALSE(qr->isTulvexInstall());
  // rfind from position 0 only matches at the very start, so this asks whether the code begins
  // with the prefix.
  EXPECT_EQ(qr->codeText().rfind("Friend>", 0), 0u);
  nav->popViewController(false);
  ui.settle();
  // The password row sits in the third section, the second being empty. It pushes another page of
  // the same class, told apart only by its type.
  ASSERT_TRUE(ui.tapRow(screen->tableView, {2, 0}));
  ui.settle();
  auto* page = dynamic_cast<MyProfileController*>(nav->topViewController());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->nType(), Page::kPageChangePassword);
}

// A display name is taken without the blanks around it; an empty one, or
// one longer than 64 characters (emoji count as one each), is refused
// before anything is sent, and the person is told why.
TEST_F(MyProfileControllerTest, DisplayNameIsCheckedBeforeItIsSent) {
  const std::string smile = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string longest, tooLong;
  // Each round adds two characters in five bytes, so the result is 64 characters but 160 bytes; a
  // limit that counted bytes would refuse it. One more letter makes 65.
  for (int i = 0; i < 32; ++i) longest += "a" + smile;  // 64 characters
  tooLong = longest + "b";
  const struct {
    std::string typed, taken;
    bool refused;
  } cases[] = {{"", "", true},           {" \t ", "", true},  {"  Ann Bee  ", "Ann Bee", false},
               {longest, longest, false}, {tooLong, "", true}, {"\xC3\xA9", "\xC3\xA9", false}};
  for (const auto& c : cases) {
    std::string name = c.typed;
    // The name is passed by reference and trimmed in place, so an accepted one is compared
    // afterwards. The result is empty when the name is fine.
    auto problem = MyProfileController::displayNameProblem(name);
    EXPECT_EQ(problem.has_value(), c.refused) << c.typed;
    if (!c.refused) {
      EXPECT_EQ(name, c.taken);
    }
  }

  open(Page::kPageProfile);
  const std::string before = valueOf(1);
  ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 1}));
  AlertView* alert = ui.topAlert();
  ASSERT_NE(alert, nullptr);
  alert->textFieldAtIndex(0)->setText("   ");
  ASSERT_TRUE(ui.tapAlertButton("Submit"));
  ui.settle();
  // The refused name is answered with an alert again, so there is one more to cancel before the
  // row can be compared.
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "The display name cannot be empty.");
  EXPECT_EQ(ui.overlayStatus(), "") << "nothing sent";
  ASSERT_TRUE(ui.tapAlertButton("Cancel"));
  EXPECT_EQ(valueOf(1), before);

  // Too long: asked again with the text typed, to be shortened.
  ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 1}));
  ASSERT_NE(ui.topAlert(), nullptr);
  TextField* field = ui.topAlert()->textFieldAtIndex(0);
  ASSERT_NE(field, nullptr);
  // Empties the field with the delete key. The byte count is never less than the number of
  // characters, so it is enough rounds and still bounds the loop; a delete that reports false ends
  // it sooner.
  for (size_t left = field->text().size(); left > 0 && ui.deleteBackward(field); --left) {
  }
  ASSERT_TRUE(ui.typeText(field, tooLong));
  ASSERT_TRUE(ui.tapAlertButton("Submit"));
  ui.settle();
  AlertView* again = ui.topAlert();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->title(), "Display Name");
  EXPECT_EQ(again->message(), "The display name can have at most 64 characters.");
  ASSERT_NE(again->textFieldAtIndex(0), nullptr);
  EXPECT_EQ(again->textFieldAtIndex(0)->text(), tooLong) << "what was typed is kept";
  EXPECT_EQ(ui.overlayStatus(), "") << "nothing sent";
  ASSERT_TRUE(ui.tapAlertButton("Cancel"));
  EXPECT_EQ(valueOf(1), before);
}

// The status set elsewhere while the page waits in the background shows
// shortly after the application comes back, without touching the page.
TEST_F(MyProfileControllerTest, ProfilePageReadsTheEngineAgainAfterTheForeground) {
  open(Page::kPageProfile);
  ui.advance(3);  // the appearance's own second look is over
  ASSERT_EQ(valueOf(2), "Offline");
  // Set straight on the service, past the page, so the row can only learn of it by reading the
  // engine again.
  engine->getPresenceService()->setMyPresence(NgnPresenceStatus_Busy);
  ui.enterBackground();
  ui.advance(3);
  EXPECT_EQ(valueOf(2), "Offline");
  ui.enterForeground();
  // The new status is not there at the moment of return; it has to show within the next 2.1
  // seconds.
  EXPECT_EQ(valueOf(2), "Offline");
  ui.advance(2.1);
  EXPECT_EQ(valueOf(2), "Busy");
}

// The file part of the avatar upload: its name and its bytes.
std::pair<std::string, std::string> uploadedFile(const std::string& body) {
  // Each search starts where the last one ended. A failed one gives npos, from which the following
  // searches fail as well, so one check after them all is enough.
  size_t name = body.find("filename=\"");
  if (name == std::string::npos) return {};
  // Skips the ten characters of the marker just found, up to the first one of the name.
  name += 10;
  size_t nameEnd = body.find('"', name);
  size_t start = body.find("\r\n\r\n", nameEnd);
  // The file's bytes may contain line breaks of their own, so the end is looked for with the whole
  // boundary. The 4 used below steps over the blank line that ends the part's headers.
  size_t end = body.find(std::string("\r\n--") + NgnWebServiceUtils::kMultipartBoundary, start);
  if (nameEnd == std::string::npos || start == std::string::npos || end == std::string::npos) return {};
  return {body.substr(name, nameEnd - name), body.substr(start + 4, end - start - 4)};
}

// A photo of any size, from the library or the camera, reaches the operator
// as a 96 x 96 PNG named after a fresh identifier; without a camera "Take
// Photo" shows nothing and sends nothing.
TEST_F(MyProfileControllerTest, PickedPhotoIsUploadedAsA96PixelSquarePng) {
  using Picker = platform::video::ImagePickerController;
  standin::OperatorStandin standin;
  ASSERT_TRUE(standin.start());
  standin::Account me;
  me.id = "0420";
  me.accountName = "me";
  me.password = "pw-me";
  standin.addAccount(me);
  NgnWebServiceEnvironment web;
  std::string hostPort = standin.hostPort();
  web.ownId = [] { return std::string("0420"); };
  web.passwordDigest = [] { return standin::md5Hex("pw-me"); };
  web.webUrl = [hostPort](const std::string& path) {
    return NgnWebAddress::xWebUrl(hostPort, "127.0.0.1", "http://unused.invalid", path);
  };
  NgnWebServiceUtils::setEnvironment(web);
  auto wide = env.root() / "wide.jpg";
  {
    // Far from square and much larger than 96 pixels, so the size checked below can only come from
    // the page's own conversion.
    auto bytes = Image::solid(Size{1500, 700}, Color::rgb(0.2, 0.5, 0.9))->jpegData(0.9);
    std::ofstream(wide, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  Picker::setLibraryFixture(wide);

  enum class Shows { Picker, Nothing, PickerCancelled };
  struct Case {
    const char* button;
    bool camera;
    Shows shows;
  };
  const Case cases[] = {{"Choose Existing", true, Shows::Picker},
                        {"Take Photo", true, Shows::Picker},
                        {"Take Photo", false, Shows::Nothing},
                        {"Choose Existing", true, Shows::PickerCancelled}};
  open(Page::kPageProfile);
  std::vector<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.camera ? "" : " without camera"));
    Picker::setCameraAvailable(c.camera);
    // Requests add up over the cases, so each compares with the count taken just before it.
    size_t before = standin.requestsTo("/service/syncx.php").size();
    ASSERT_TRUE(ui.tapRow(screen->tableView, {0, 0}));
    ASSERT_TRUE(ui.tapSheetButton(c.button));
    ui.settle();
    // The picker may come up in a popover or as a presented controller, so both places are looked
    // at.
    ViewController* shown = screen->popoverController ? screen->popoverController->contentViewController()
                                                      : screen->presentedViewController();
    auto* picker = dynamic_cast<Picker*>(shown);
    if (c.shows == Shows::Nothing) {
      EXPECT_EQ(picker, nullptr);
      EXPECT_EQ(standin.requestsTo("/service/syncx.php").size(), before);
      continue;
    }
    ASSERT_NE(picker, nullptr);
    if (c.shows == Shows::PickerCancelled) {
      // Cancelling makes the page drop the picker; this reference keeps it alive for the question
      // asked of it next.
      auto keep = picker->shared_from_this();  // the page lets it go
      picker->cancel();
      EXPECT_TRUE(picker->wasCancelled());
      EXPECT_EQ(screen->popoverController, nullptr);
      ui.settle();
      EXPECT_EQ(standin.requestsTo("/service/syncx.php").size(), before);
      continue;
    }
    ASSERT_TRUE(picker->pick());
    EXPECT_FALSE(screen->view()->isUserInteractionEnabled()) << "locked while the upload runs";
    ASSERT_TRUE(testsupport::waitFor([&] {
      ui.settle();
      return standin.requestsTo("/service/syncx.php").size() > before && screen->view()->isUserInteractionEnabled();
    }));
    auto upload = standin.requestsTo("/service/syncx.php").back();
    EXPECT_EQ(upload.field("x"), "145");
    auto [name, bytes] = uploadedFile(upload.body);
    // 36 characters of identifier and four of ".png".
    ASSERT_EQ(name.size(), 36u + 4u) << name;
    EXPECT_EQ(name.substr(36), ".png");
    names.push_back(name);
    ImagePtr square = Image::fromData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_NE(square, nullptr);
    // Decoding alone would not prove the format, so the signature at the start of the bytes is
    // checked too.
    EXPECT_TRUE(bytes.rfind("\x89PNG", 0) == 0);
    EXPECT_EQ(square->pixelWidth(), 96);
    EXPECT_EQ(square->pixelHeight(), 96);
    ui.advance(1);  // the picker's way out
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(screen->popoverController, nullptr);
  }
  // Two of the four cases upload, and the same picture must get a different name each time.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  // The camera, the library picture and the web environment are set for the whole process, so they
  // are put back for the tests that follow.
  Picker::setCameraAvailable(true);
  Picker::setLibraryFixture({});
  NgnWebServiceUtils::resetEnvironment();
  standin.stop();
}

}  // namespace
