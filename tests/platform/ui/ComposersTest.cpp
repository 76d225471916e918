// The platform's composers as a person sees them: every line of what was
// composed (the reason a desktop cannot send, the recipients, a long body)
// reads whole, upright and turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Composers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// Labels under `v` whose text was drawn cut short, by their text.
void collectCut(View& v, std::vector<std::string>& cut) {
  // A label without a drawing record is passed over, so only text that was really drawn can be
  // reported as cut.
  if (auto* label = dynamic_cast<Label*>(&v))
    if (const TextDrawn* drawn = drawnText(*label); drawn && drawn->cut) cut.push_back(label->text());
  for (auto& sub : v.subviews()) collectCut(*sub, cut);
}

// Draws the screen once into a throwaway buffer, four bytes to a pixel, just to make the labels
// leave their drawing records. Recording is on before the drawing starts and goes off only after
// collectCut has read the records.
std::vector<std::string> cutLabels(View& root) {
  Rect screen = Screen::bounds();
  int w = int(screen.size.width), h = int(screen.size.height);
  std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
  recordDrawnText(true);
  drawScreenArea(pixels.data(), w, h, w * 4, 1.0, screen);
  std::vector<std::string> cut;
  collectCut(root, cut);
  recordDrawnText(false);
  return cut;
}

TEST(ComposersTest, LongBodiesWrapWholeInEitherOrientation) {
  platform::test::PlatformTestEnv env;
  testing::UiHarness ui;
  const std::string body =
      "This is the link for you to download the application: calls with video, chat messages, shared "
      "pictures and meetings, all in one place for your whole team, wherever they are today.";
  // Set on the class rather than on one composer, and before the loop, so it is in place for each
  // message composer built there.
  MessageComposeViewController::setUnavailableReason("This desktop cannot send SMS: send the text from a phone.");
  struct Case {
    const char* what;
    // The orientation while the composer is built and the one in which its text is checked. Where
    // they differ, the text has to wrap again for the narrower upright screen.
    Orientation built, shown;
  } cases[] = {{"upright", Orientation::Portrait, Orientation::Portrait},
               {"turned", Orientation::LandscapeRight, Orientation::LandscapeRight},
               {"built turned, shown upright", Orientation::LandscapeRight, Orientation::Portrait}};
  for (const auto& c : cases) {
    for (bool mail : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mail ? " mail" : " message"));
      // Turned back on each pass, because the pass before may have ended in another orientation:
      // the last case ends upright and its mail pass must start turned again.
      ui.rotate(c.built);
      ui.settle();
      std::shared_ptr<ViewController> composer;
      if (mail) {
        auto m = std::make_shared<MailComposeViewController>();
        m->setToRecipients({"ann@example.org"});
        m->setSubject("Sent From Tulvex");
        m->setMessageBody(body, false);
        composer = m;
      } else {
        auto m = std::make_shared<MessageComposeViewController>();
        m->setBody(body);
        composer = m;
      }
      auto window = std::make_shared<Window>();
      window->setRootViewController(composer);
      window->makeKeyAndVisible();
      ui.settle();
      ui.rotate(c.shown);
      ui.settle();
      // Compared with an empty list rather than tested for emptiness, so a failure prints the
      // texts that were cut.
      EXPECT_EQ(cutLabels(*composer->view()), std::vector<std::string>{});
      window->setRootViewController(nullptr);
      window->hide();
    }
  }
  MessageComposeViewController::setUnavailableReason("");
  ui.rotate(Orientation::Portrait);
}

// On a desktop the composer says the message was handed over only once the
// mail program took it; until it answers the sheet says it is handing it
// over, and its Close leaves at once (the later answer tells nobody).
TEST(ComposersTest, TheMailHandOffIsCalledDoneOnlyOnceTheMailProgramTookIt) {
  platform::test::PlatformTestEnv env;
  testing::UiHarness ui;
  // Keeps the composer's callback instead of calling it, so the test decides when, and with what,
  // the mail program answers.
  MailComposeViewController::HandedOver answer;
  MailComposeViewController::setHandOff(
      [&](const MailDraft&, MailComposeViewController::HandedOver handed) { answer = std::move(handed); });
  auto root = std::make_shared<ViewController>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  ui.settle();
  using R = MailComposeViewController::Result;
  enum class Then { Took, Refused, Closed };
  struct Case {
    const char* what;
    Then then;
    R result;
    // The first text on the sheet at the moment the delegate is called. Only an accepted message
    // changes it to the handed-over text; after a refusal or a close it still says the message is
    // being handed over.
    const char* lastLine;
  } cases[] = {{"taken", Then::Took, R::Saved, MailComposeViewController::kHandedText},
               {"refused", Then::Refused, R::Failed, MailComposeViewController::kHandingOverText},
               {"closed while waiting", Then::Closed, R::Cancelled, MailComposeViewController::kHandingOverText}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared on each pass, so the check after presenting proves that this composer handed its
    // message over, not the one before.
    answer = nullptr;
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setSubject("Sent From Tulvex");
    composer->setMessageBody("Get the application", false);
    // A list rather than a single value, so a second report to the delegate would show as well as
    // a missing one.
    std::vector<R> results;
    std::string lineAtTheEnd;
    composer->setMailComposeDelegate([&](MailComposeViewController& m, R r) {
      results.push_back(r);
      // Takes the first label with any text among the view's direct subviews, and does so before
      // the dismissal below.
      for (const auto& v : m.view()->subviews())
        if (auto* label = dynamic_cast<Label*>(v.get()); label && lineAtTheEnd.empty()) lineAtTheEnd = label->text();
      m.dismissViewController(false);
    });
    root->presentViewController(composer, false);
    ui.settle();
    ASSERT_TRUE(answer) << "nothing was handed over";
    EXPECT_EQ(ui.findLabel(MailComposeViewController::kHandedText), nullptr) << "success said before the answer";
    EXPECT_NE(ui.findLabel(MailComposeViewController::kHandingOverText), nullptr);
    EXPECT_TRUE(results.empty());
    // Pictures are written only when the environment variable names a place for them, and only in
    // the case that is still waiting. The upright turn comes last, so the steps below go on
    // upright.
    if (const char* pictures = std::getenv("ITULVEX_UI_PICTURES"); pictures && c.then == Then::Closed) {
      for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
        ui.rotate(o);
        ui.settle();
        ui.screenshot(std::string(pictures) + "/mail-handing-over" +
                      (o == Orientation::Portrait ? "-portrait.png" : "-landscape.png"));
      }
    }
    // The close comes before the answer, and the sheet has to be gone already at that point.
    if (c.then == Then::Closed) {
      View* close = composer->view()->viewWithTag(MailComposeViewController::kCloseButtonTag);
      ASSERT_NE(close, nullptr) << "the sheet cannot be left";
      ASSERT_TRUE(ui.tap(close));
      ui.settle();
      EXPECT_EQ(root->presentedViewController(), nullptr);
    }
    // In the closed case this is the late answer, a refusal. Were it passed on, the results would
    // read Cancelled, Failed instead of Cancelled alone.
    answer(c.then == Then::Took);
    ui.settle();
    EXPECT_EQ(results, std::vector<R>{c.result});
    EXPECT_EQ(lineAtTheEnd, c.lastLine);
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
  // The hand-off is kept by the class and refers to this test's local answer, so it must be taken
  // off before that goes out of scope.
  MailComposeViewController::setHandOff(nullptr);
  window->setRootViewController(nullptr);
  window->hide();
}

// A mail composer on a desktop closes as it appears, its message handed to
// the mail program: the window's record of what appeared still names it
// (a crawl reads it to count the screen as reached), and names no screen
// whose view no window holds.
TEST(ComposersTest, AComposerThatClosesAsItAppearsIsRecordedAsAppeared) {
  platform::test::PlatformTestEnv env;
  testing::UiHarness ui;
  // Answers from inside the hand-off call itself, so the composer learns of its success while it
  // is still appearing.
  MailComposeViewController::setHandOff([](const MailDraft&, MailComposeViewController::HandedOver handed) { handed(true); });
  class Unshown : public ViewController {
   public:
    const char* className() const override { return "UnshownForTheRecord"; }
  };
  auto unshown = std::make_shared<Unshown>();
  // Runs a whole appearance with the view in no window, which must leave no entry in the record.
  unshown->beginAppearanceTransition(true, false);
  unshown->endAppearanceTransition();

  auto root = std::make_shared<ViewController>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  ui.settle();
  auto composer = std::make_shared<MailComposeViewController>();
  // Starts as a value other than the expected one, so Saved can only have come from the delegate.
  MailComposeViewController::Result result = MailComposeViewController::Result::Cancelled;
  composer->setMailComposeDelegate([&](MailComposeViewController& c, MailComposeViewController::Result r) {
    result = r;
    c.dismissViewController(false);
  });
  root->presentViewController(composer, false);
  ui.settle();

  EXPECT_EQ(result, MailComposeViewController::Result::Saved);
  EXPECT_EQ(root->presentedViewController(), nullptr) << "closed as it appeared";
  const auto& appeared = ViewController::appearedClasses();
  EXPECT_NE(std::find(appeared.begin(), appeared.end(), "MailComposeViewController"), appeared.end());
  EXPECT_EQ(std::find(appeared.begin(), appeared.end(), "UnshownForTheRecord"), appeared.end());
  // The find above would also pass with a double entry; the count rules that out.
  EXPECT_EQ(std::count(appeared.begin(), appeared.end(), "MailComposeViewController"), 1);
  // Taken off the class, or composers made by later tests would be answered at once too.
  MailComposeViewController::setHandOff(nullptr);
  window->setRootViewController(nullptr);
  window->hide();
}

}  // namespace
}  // namespace platform::ui
