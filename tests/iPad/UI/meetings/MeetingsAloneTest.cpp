// The meeting screens built and run without the shell: what they ask of
// the navigation (the call into a room, the meetings tab) against the
// operator stand-in on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "platform/ui/ReadyMade.h"
#include "tests/iPad/UI/navigation/ScreenAlone.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

constexpr char kMe[] = "01001";

class MeetingsAloneTest : public screentest::ScreenAloneTest {
 protected:
  void SetUp() override {
    ScreenAloneTest::SetUp();
    ASSERT_TRUE(standin_.start());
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
    MCUdata::resetInstance();
  }

  void TearDown() override {
    ScreenAloneTest::TearDown();
    MCUdata::resetInstance();
    NgnWebServiceUtils::resetEnvironment();
    standin_.stop();
  }

  bool runUntil(const std::function<bool()>& done) {
    return env_.runUntil(
        [&] {
          ui_.settle();
          return done();
        },
        platform::seconds(10));
  }

  std::vector<standin::RecordedRequest> requests(const std::string& x) const {
    std::vector<standin::RecordedRequest> out;
    for (auto& r : standin_.requestsTo("/service/syncx.php"))
      if (r.field("x") == x) out.push_back(r);
    return out;
  }

  standin::OperatorStandin standin_;
};

// Joining a room asks the navigation for a video call to the room's MCU
// address; an answer without a usable MCU asks nothing and says so.
TEST_F(MeetingsAloneTest, JoiningARoomAsksForAVideoCallToItsMcu) {
  struct Case {
    std::string reply;
    std::vector<std::string> asked;
  } cases[] = {
      {R"({"code":1,"mcu_id":5})", {"call 5#m1#01001 video"}},
      {R"({"code":1,"mcu_id":"mcu-a"})", {"call mcu-a#m1#01001 video"}},
      {R"({"code":1})", {}},
      {R"({"err":6080})", {}},
  };
  for (const auto& c : cases) {
    navigation_.asked.clear();
    standin_.setReply("750", c.reply);
    auto rooms = std::make_shared<MeetingRoomsController>();
    rooms->callRoom("m1", "pw");
    ui_.settle();
    EXPECT_EQ(navigation_.asked, c.asked) << c.reply;
    EXPECT_EQ(ui_.alerts().empty(), !c.asked.empty()) << c.reply;
    if (!ui_.alerts().empty()) ui_.tapAlertButton("OK");
  }
}

// A meeting asked for with its invitees (the participant grid's Create
// Meeting) goes out with them; the server's "you have one already" sends
// the user to the meetings tab, another refusal does not.
TEST_F(MeetingsAloneTest, AMeetingWithInviteesGoesOutAndABusyChairmanIsSentToTheMeetings) {
  struct Case {
    std::string reply;
    std::vector<std::string> asked;
  } cases[] = {
      {R"({"err":6050})", {"meetings"}},
      {R"({"err":7})", {}},
  };
  for (const auto& c : cases) {
    navigation_.asked.clear();
    standin_.setReply("190", c.reply);
    size_t before = requests("190").size();
    CreateMeeting::createWithInvitees({{"0777", "Ann"}, {"0778", "Ben"}});
    // The refusal is told with an alert once the reply is handled.
    ASSERT_TRUE(runUntil([&] { return requests("190").size() > before && !ui_.alerts().empty(); })) << c.reply;
    auto sent = requests("190");
    EXPECT_EQ(sent.back().field("zevriid_list"), "0777,0,0778,0") << c.reply;
    EXPECT_EQ(navigation_.asked, c.asked) << c.reply;
    ui_.tapAlertButton("OK");
    platform::ui::ProgressOverlay::reset();
  }
}

}  // namespace
