// A setting changed in the Settings tab is there after the program is
// started again; and the tablet turned: every tab is drawn in landscape with
// the registration line beside its bar's items, and turned back.
#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

const Match kBandwidth = Match::label("WLAN bandwidth");

void openVideoQuality(Person& p) {
  p.tapTab("Settings");
  p.tap(Match::label("Video Quality Settings"));
  p.waitFor(kBandwidth);
}

// The value shown on the row of `setting`.
std::string valueOf(Person& p, const Match& setting) {
  Screen s = p.screen();
  auto label = s.find(setting);
  if (!label) return {};
  for (const Shown* v : s.all(Match{"Label", ""}))
    if (v->y == label->y + 4 && v->x > label->x) return v->fact("text").value_or("");
  return {};
}

TEST_F(Journey, SettingKeptAfterRestart) {
  Person* bob = &person("bob", "bob");
  openVideoQuality(*bob);
  ASSERT_NE(valueOf(*bob, kBandwidth), "384 Kbps");
  bob->tap(kBandwidth);
  bob->tap(Match::button("384 Kbps"));
  bob->waitUntil("the new bandwidth shown", [&](const Screen&) { return valueOf(*bob, kBandwidth) == "384 Kbps"; });
  bob->picture("changed");

  bob = &restart(*bob);
  openVideoQuality(*bob);
  bob->picture("after-restart");
  EXPECT_EQ(valueOf(*bob, kBandwidth), "384 Kbps");
}

TEST_F(Journey, Rotation) {
  Person& alice = person("alice", "alice");
  for (const std::string tab : {"Chats", "Contacts", "Recents", "Meetings", "Settings", "Video Reports", "Share"}) {
    alice.tapTab(tab);
    if (tab == "Chats") alice.rotate();
    Screen s = alice.waitUntil("the " + tab + " tab in landscape", [&](const Screen& s) {
      auto bar = s.find(Match::kindOf("TabBar"));
      return s.landscape && bar && bar->has("*" + tab);
    });
    displaytest::Pixels shown = alice.picture(tab + "-landscape");
    EXPECT_EQ(shown.width, 1024);
    EXPECT_EQ(shown.height, 768);
    auto bar = s.find(Match::kindOf("TabBar"));
    EXPECT_EQ(bar->width, 1024) << bar->line;
    // The registration line keeps clear of the buttons in its band.
    auto line = s.find(Match::containing("label=\"registration-status-text\"").evenCovered());
    if (!line) continue;
    for (const Shown* b : s.all(Match{"Button", ""}.evenCovered())) {
      if (b->y >= line->y + line->height || b->y + b->height <= line->y) continue;
      EXPECT_TRUE(b->x >= line->x + line->width || b->x + b->width <= line->x)
          << tab << ": " << b->line << " under " << line->line;
    }
  }
  alice.rotate();
  Screen back = alice.waitUntil("portrait again", [](const Screen& s) { return !s.landscape; });
  displaytest::Pixels shown = alice.picture("portrait-again");
  EXPECT_EQ(shown.width, 768);
  EXPECT_EQ(shown.height, 1024);
  (void)back;
}

}  // namespace
}  // namespace journey
