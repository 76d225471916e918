// The meeting screens' tests: a shell on a fresh platform (virtual clock),
// the operator's stand-in on loopback as the web service, the user 01001
// ("Maria") signed in, the time zone fixed, and a fresh meeting record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>
#include <string>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/MeetingDirectory.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/Device.h"
#include "platform/RunLoop.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TextInput.h"
#include "tests/iPad/UI/app/ShellFixture.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace meetingstest {

inline constexpr char kMe[] = "01001";

// Sets TZ for the test and puts the old value back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (saved_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

 private:
  std::string saved_;
};

class MeetingsTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(standin_.start());
    // The service's clock is the screens' (virtual) one: a meeting made for
    // the screens' now is going on, not long over, for the service too.
    const platform::Clock* clock = &platform::RunLoop::main().clock();
    standin_.setClock([clock] {
      return std::chrono::duration_cast<std::chrono::seconds>(clock->wallNow().time_since_epoch()).count();
    });
    standin::Account me;
    me.id = kMe;
    me.accountName = "maria";
    me.password = "pw-maria";
    me.name = "Maria";
    standin_.addAccount(me);
    NgnWebServiceEnvironment web;
    std::string hostPort = standin_.hostPort();
    web.ownId = [] { return std::string(kMe); };
    web.passwordDigest = [] { return standin::md5Hex("pw-maria"); };
    web.webUrl = [hostPort](const std::string& path) {
      return NgnWebAddress::xWebUrl(hostPort, "127.0.0.1", "http://unused.invalid", path);
    };
    NgnWebServiceUtils::setEnvironment(web);
    engine_->setZevriIDValue(std::string(kMe));
    engine_->setMyContact(NgnContact::initWithZEVRIUser(std::string(kMe), std::string("maria"), std::string("Maria"),
                                                        std::nullopt, std::nullopt));
    MCUdata::resetInstance();
  }

  void TearDown() override {
    standin_.setClock(nullptr);
    platform::ui::ProgressOverlay::reset();
    MeetingDirectory::install(nullptr);
    MCUdata::resetInstance();
    platform::Device::current().reset();
    NgnWebServiceUtils::resetEnvironment();
    ShellTest::TearDown();
    standin_.stop();
  }

  // Runs the main loop (and the global queue) until `done`, at most
  // `seconds` of real time.
  bool runUntil(const std::function<bool()>& done, double seconds = 10) {
    return env_.runUntil(
        [&] {
          ui_.settle();
          return done();
        },
        platform::seconds(seconds));
  }

  // A picture of the screen, "<name>.png" in the test's folder, copied to
  // $ITULVEX_UI_PICTURES when set, to look at.
  void picture(const std::string& name) {
    auto png = env_.root() / (name + ".png");
    EXPECT_TRUE(ui_.screenshot(png)) << png;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // The syncx requests of operation `x`, oldest first.
  std::vector<standin::RecordedRequest> requests(const std::string& x) const {
    std::vector<standin::RecordedRequest> out;
    for (auto& r : standin_.requestsTo("/service/syncx.php"))
      if (r.field("x") == x) out.push_back(r);
    return out;
  }

  // Edits each of a meeting form's fields in both orientations (turning
  // with the keyboard up too): the form stands whole above the keyboard and
  // below `barBottom` (window points), and is back in its place once the
  // keyboard is gone. Pictures "<name>-keyboard-<orientation>".
  void expectFormClearsTheKeyboard(platform::ui::View* form, std::vector<platform::ui::TextField*> fields,
                                   double barBottom, const std::string& name) {
    using namespace platform::ui;
    for (auto start : {Orientation::Portrait, Orientation::LandscapeLeft}) {
      ui_.rotate(start);
      ui_.settle();
      const Rect resting = form->convertRect(form->bounds(), nullptr);
      ASSERT_GT(resting.maxY(), keyboardFrame().minY()) << "the form rests where the keyboard comes up";
      for (TextField* field : fields) {
        const Orientation turned = isLandscape(start) ? Orientation::Portrait : Orientation::LandscapeLeft;
        for (auto o : {start, turned}) {
          const char* side = isLandscape(o) ? "landscape" : "portrait";
          SCOPED_TRACE(field->placeholder() + " " + side);
          if (o == start) {
            ASSERT_TRUE(ui_.tap(field));
          } else {
            ui_.rotate(o);
          }
          ui_.settle();
          ASSERT_TRUE(field->isFirstResponder());
          ASSERT_TRUE(isKeyboardVisible());
          const Rect f = form->convertRect(form->bounds(), nullptr);
          EXPECT_LE(f.maxY(), keyboardFrame().minY());
          EXPECT_GE(f.minY(), barBottom);
          for (TextField* other : fields) EXPECT_LE(other->convertRect(other->bounds(), nullptr).maxY(), keyboardFrame().minY());
          if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"); keep && field == fields.back())
            ui_.screenshot(std::filesystem::path(keep) / (name + "-keyboard-" + side + ".png"));
        }
        field->resignFirstResponder();
        ui_.rotate(start);
        ui_.settle();
        EXPECT_EQ(form->convertRect(form->bounds(), nullptr), resting) << "back once the keyboard is gone";
      }
    }
  }

  TimeZone tz_{"UTC"};
  standin::OperatorStandin standin_;
};

}  // namespace meetingstest
