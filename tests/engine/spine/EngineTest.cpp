/*
 * Takes the engine through start, stop and teardown, and through its fail-over server file,
 * orientation, push token, auto-answer, background work and keep-awake, with services that record
 * instead of working. recordingOptions() supplies the factories; the services they make write into
 * the fixture's log_, which the tests compare with the two order lists. The SIP and motion fakes
 * stay reachable through sip_ and motion_, so a test can change the registration or feed samples
 * by hand. Notifications and timers go through the main loop, so tests call runMain() before they
 * look at the effects.
 */
#include "engine/services/impl/NgnEngine.h"

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactService.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHttpClientService.h"
#include "engine/services/impl/NgnNetworkService.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Device.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "tests/engine/spine/SpineTestEnv.h"

namespace {

using Log = std::vector<std::string>;

// A real service class whose start and stop only record themselves.
template <class Base>
class Recording : public Base {
 public:
  Recording(std::string name, Log* log, bool startResult = true)
      : name_(std::move(name)), log_(log), startResult_(startResult) {}
  // Logs before it reports the chosen result, so a service that fails still shows in the log as
  // reached.
  bool start() override {
    log_->push_back("start " + name_);
    return startResult_;
  }
  bool stop() override {
    log_->push_back("stop " + name_);
    return true;
  }

 private:
  std::string name_;
  // Borrowed from the fixture. It must outlive the service, because destroying a started engine
  // still calls stop().
  Log* log_;
  bool startResult_;
};

// Answers isRegistered() from a flag the test sets and counts registerIdentity() calls instead of
// sending anything. deviceToken() is not overridden, so tests read what the base class holds.
class FakeSip : public Recording<NgnSipService> {
 public:
  using Recording::Recording;
  void setRegistered(bool r) { registered_ = r; }
  bool isRegistered() const override { return registered_; }
  int registerIdentity() override {
    ++registrations;
    return 1;
  }
  int registrations = 0;
  bool registered_ = false;
};

// Keeps the interval and the handler it is given, so a test can inspect them and push samples in
// with deliver(). Stopping clears the handler, which is how a test sees that updates ended.
class FakeMotion : public NgnMotionSource {
 public:
  bool isAccelerometerAvailable() const override { return true; }
  void setAccelerometerUpdateInterval(double s) override { interval = s; }
  void startAccelerometerUpdates(Handler h) override { handler = std::move(h); }
  void stopAccelerometerUpdates() override { handler = nullptr; }
  // Without a handler, before a start or after a stop, the sample is dropped. An empty optional is
  // passed on as it is, since the handler has to cope with a missing sample.
  void deliver(std::optional<NgnAcceleration> a) {
    if (handler) handler(a);
  }
  double interval = 0;
  Handler handler;
};

class EngineTest : public SpineTest {
 protected:
  // Options whose eleven services record into `log_`; `failing` names one
  // whose start fails.
  NgnEngine::Options recordingOptions(const std::string& failing = {}) {
    NgnEngine::Options o;
    o.documents = documents();
    o.motion = motion_;
    // S appears in no parameter and cannot be deduced, which is why the calls below spell out
    // make.operator()<...>.
    auto make = [this, failing]<class S>(const char* name) {
      // failing is captured by value: the engine calls the factory after recordingOptions() has
      // returned, when the reference parameter may no longer be valid.
      return [this, failing, name]() -> std::unique_ptr<S> {
        // Compares text, since failing is a std::string. The empty default matches no name, so
        // then every service starts well.
        return std::make_unique<Recording<S>>(name, &log_, failing != name);
      };
    };
    o.configurationService = make.operator()<NgnConfigurationService>("configuration");
    o.networkService = make.operator()<NgnNetworkService>("network");
    o.storageService = make.operator()<NgnStorageService>("storage");
    o.contactService = make.operator()<NgnContactService>("contact");
    // Written out because the test also needs the object. The engine owns it; sip_ is a bare
    // pointer, null until the engine makes the service and not to be used after that engine is
    // gone.
    o.sipService = [this, failing] {
      auto s = std::make_unique<FakeSip>("sip", &log_, failing != "sip");
      sip_ = s.get();
      return s;
    };
    o.httpClientService = make.operator()<NgnHttpClientService>("http");
    o.historyService = make.operator()<NgnHistoryService>("history");
    o.soundService = make.operator()<NgnSoundService>("sound");
    o.profileService = make.operator()<NgnProfileService>("profile");
    o.friendService = make.operator()<NgnFriendService>("friend");
    o.presenceService = make.operator()<NgnPresenceService>("presence");
    return o;
  }

  // Counts the posts of one name that the main loop delivers during this call, including those
  // queued before it. The address of token serves as the observer's identity, and the observer
  // must be removed before returning because its lambda refers to the local n.
  int countPosts(const std::string& name) {
    int n = 0;
    int token = 0;
    platform::NotificationCenter::defaultCenter().addObserver(&token, name,
                                                              [&](const platform::Notification&) { ++n; });
    runMain();
    platform::NotificationCenter::defaultCenter().removeObserver(&token);
    return n;
  }

  Log log_;
  FakeSip* sip_ = nullptr;
  // Shared with the engine through the options, so the test can still deliver samples and look at
  // the handler after the engine took it.
  std::shared_ptr<FakeMotion> motion_ = std::make_shared<FakeMotion>();
};

const Log kStartOrder = {"start configuration", "start network", "start storage", "start contact",
                         "start sip",           "start http",    "start history", "start sound",
                         "start profile",       "start friend",  "start presence"};
// Not the reverse of the start order: sip stops first, and network and storage stop only after
// contact, configuration, http, history and sound.
const Log kStopOrder = {"stop sip",     "stop contact", "stop configuration", "stop http",
                        "stop history", "stop sound",   "stop network",       "stop storage",
                        "stop profile", "stop friend",  "stop presence"};

}  // namespace

TEST_F(EngineTest, StartsAndStopsServicesInOrder) {
  NgnEngine engine(recordingOptions());
  EXPECT_TRUE(engine.stop());  // not started: nothing to do
  EXPECT_TRUE(log_.empty());

  EXPECT_TRUE(engine.start());
  EXPECT_EQ(log_, kStartOrder);
  EXPECT_TRUE(engine.isStarted());
  log_.clear();
  EXPECT_TRUE(engine.start());  // a second start starts nothing
  EXPECT_TRUE(log_.empty());

  EXPECT_TRUE(engine.stop());
  EXPECT_EQ(log_, kStopOrder);
  log_.clear();
  EXPECT_TRUE(engine.stop());
  EXPECT_TRUE(log_.empty());

  // Start and stop alternate; the services are the same objects.
  NgnSipService* sip = engine.getSipService();
  // The log is still empty here, as the repeated stop added nothing, so it can be compared with
  // the whole start order.
  EXPECT_TRUE(engine.start());
  EXPECT_EQ(log_, kStartOrder);
  EXPECT_EQ(engine.getSipService(), sip);
}

TEST_F(EngineTest, StartIgnoresSigpipeForTheWholeProcess) {
  // The handling of SIGPIPE belongs to the process, so it is saved here and put back at the end
  // for the tests that follow. Setting the default first makes sure that the SIG_IGN found later
  // comes from start().
  struct sigaction saved {};
  sigaction(SIGPIPE, nullptr, &saved);
  signal(SIGPIPE, SIG_DFL);
  NgnEngine engine(recordingOptions());
  EXPECT_TRUE(engine.start());
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGPIPE, &saved, nullptr);
}

// Tries the first service, one in the middle and the last. The log must be the full start order
// each time, so a failure neither cuts the sequence short nor stops the services already running.
TEST_F(EngineTest, OneFailingServiceFailsStartButLaterOnesStillStart) {
  for (const char* failing : {"configuration", "sound", "presence"}) {
    // Drops the stop lines written when the engine of the previous round was destroyed.
    log_.clear();
    NgnEngine engine(recordingOptions(failing));
    EXPECT_FALSE(engine.start()) << failing;
    EXPECT_EQ(log_, kStartOrder) << failing;
    // A failed start still counts as started, so the engine has to be stopped like any other.
    EXPECT_TRUE(engine.isStarted());
  }
}

TEST_F(EngineTest, DestroyingAStartedEngineStopsIt) {
  {
    NgnEngine engine(recordingOptions());
    engine.start();
    // Removes the start lines, leaving only what the destructor causes.
    log_.clear();
  }
  EXPECT_EQ(log_, kStopOrder);
}

TEST_F(EngineTest, ProcessEngineIsShared) {
  NgnEngine* a = NgnEngine::getInstance();
  EXPECT_EQ(NgnEngine::getInstance(), a);
  // No options were given for this instance, yet it uses the documents folder of the test
  // environment.
  EXPECT_EQ(a->documentsFolder(), documents());
  NgnEngine* b = NgnEngine::resetInstance(recordingOptions());
  EXPECT_EQ(NgnEngine::getInstance(), b);
  EXPECT_TRUE(b->start());
  EXPECT_EQ(log_, kStartOrder);
  log_.clear();
  // The instance is still started, so destroying it also runs the full stop sequence.
  NgnEngine::destroyInstance();
  EXPECT_EQ(log_, kStopOrder);
}

TEST_F(EngineTest, ServicesStoppingAtTeardownSeeTheSameEngine) {
  NgnEngine* seen = nullptr;
  auto options = recordingOptions();
  // Presence is the last service to stop, so its stop() looks the instance up when the teardown is
  // furthest along. It writes the answer through a pointer to the test's local, which outlives the
  // service.
  options.presenceService = [&seen]() -> std::unique_ptr<NgnPresenceService> {
    struct Looks : NgnPresenceService {
      explicit Looks(NgnEngine** s) : seen(s) {}
      bool stop() override {
        *seen = NgnEngine::getInstance();
        return true;
      }
      NgnEngine** seen;
    };
    return std::make_unique<Looks>(&seen);
  };
  NgnEngine* engine = NgnEngine::resetInstance(std::move(options));
  engine->start();
  NgnEngine::destroyInstance();
  EXPECT_EQ(seen, engine);  // not a new engine built during the teardown
}

TEST_F(EngineTest, StartMakesTheMediaAndAvatarFolders) {
  NgnEngine engine(recordingOptions());
  engine.start();
  EXPECT_TRUE(std::filesystem::is_directory(documents() / "Vantrelmore/root/media"));
  EXPECT_TRUE(std::filesystem::is_directory(documents() / "avatar"));
}

TEST_F(EngineTest, FailOverServersSurviveARestart) {
  {
    NgnEngine engine(recordingOptions());
    engine.start();
    EXPECT_EQ(engine.getSecondServers("r1"), std::nullopt);
    EXPECT_TRUE(engine.putSecondServers("r1", "old.example.com"));
    EXPECT_TRUE(engine.putSecondServers("r1", "s1.example.com"));  // replaces
    EXPECT_TRUE(engine.putSecondServers("r2", "s2.example.com"));
    EXPECT_EQ(engine.getSecondServers("r1"), "s1.example.com");
  }
  std::ifstream in(documents() / "servers.dat");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file has to be a property list in XML form; parsing alone would not tell which form was
  // written.
  EXPECT_NE(bytes.find("<?xml"), std::string::npos);
  EXPECT_NE(bytes.find("<plist"), std::string::npos);
  auto parsed = platform::plist::parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["r2"].asString(), "s2.example.com");

  // A second engine on the same documents folder stands for the restart: it can know the pairs
  // only from the file.
  NgnEngine again(recordingOptions());
  EXPECT_EQ(again.getSecondServers("r1"), std::nullopt);  // read at start
  again.start();
  EXPECT_EQ(again.getSecondServers("r1"), "s1.example.com");
  EXPECT_EQ(again.getSecondServers("r2"), "s2.example.com");
}

// Every registration refresh reports the registrar's fail-over server: the
// file is written when the pair is new, not again for the same pair.
TEST_F(EngineTest, TheSameFailOverServerAgainLeavesTheFileAsItIs) {
  // Identifies the file by its inode, with 0 for a missing file. This detects a save only because
  // a save puts a new file in place of the old one; a rewrite in place would keep the inode, and
  // the check for a changed server below would then fail.
  auto fileId = [&] {
    struct stat st {};
    return ::stat((documents() / "servers.dat").c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  {
    NgnEngine engine(recordingOptions());
    engine.start();
    EXPECT_TRUE(engine.putSecondServers("r1", "s1.example.com"));
    ino_t written = fileId();
    ASSERT_NE(written, ino_t(0));
    EXPECT_TRUE(engine.putSecondServers("r1", "s1.example.com"));
    EXPECT_EQ(fileId(), written) << "rewritten for a pair it holds";
    EXPECT_TRUE(engine.putSecondServers("r1", "s2.example.com"));
    EXPECT_NE(fileId(), written) << "a changed server is not saved";
  }
  NgnEngine again(recordingOptions());
  again.start();
  // Taken after start(), so the next put is compared with the pair loaded from the file, not with
  // one put during this run.
  ino_t kept = fileId();
  EXPECT_TRUE(again.putSecondServers("r1", "s2.example.com"));
  EXPECT_EQ(fileId(), kept);
  EXPECT_EQ(again.getSecondServers("r1"), "s2.example.com");
}

TEST_F(EngineTest, AServerValueTheFileCannotHoldIsRefusedAndLaterOnesAreStillSaved) {
  {
    NgnEngine engine(recordingOptions());
    engine.start();
    EXPECT_TRUE(engine.putSecondServers("r1", "s1.example.com"));
    // XML 1.0 cannot represent the characters 1 and 2, and a 0xFF byte never occurs in UTF-8. The
    // last pair has the bad character in the realm, which is refused just like a bad server.
    struct Bad {
      std::string realm, server;
    } bad[] = {{"r2", "s2\x01.example.com"}, {"r2", "s2\xff.example.com"}, {"r\x02", "s.example.com"}};
    for (const auto& b : bad) {
      EXPECT_FALSE(engine.putSecondServers(b.realm, b.server));
      // A refused pair must not stay in memory either: it would be part of each later save, and
      // the put of r3 below would fail with it.
      EXPECT_EQ(engine.getSecondServers(b.realm), std::nullopt);
    }
    EXPECT_TRUE(engine.putSecondServers("r3", "s3.example.com"));
  }
  NgnEngine again(recordingOptions());
  again.start();
  EXPECT_EQ(again.getSecondServers("r1"), "s1.example.com");
  EXPECT_EQ(again.getSecondServers("r3"), "s3.example.com");
}

TEST_F(EngineTest, UnreadableServersFileStartsEmpty) {
  // Three kinds of bad content: bytes that are no property list, a valid list whose root is an
  // array instead of a dictionary, and an empty file.
  for (const char* content :
       {"garbage \x01\x02", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", ""}) {
    // Opening truncates the good file left by the previous round, and the temporary stream closes
    // at the end of the statement, so the content is on disk before the engine starts.
    std::ofstream(documents() / "servers.dat") << content;
    NgnEngine engine(recordingOptions());
    EXPECT_TRUE(engine.start());
    EXPECT_EQ(engine.getSecondServers("r1"), std::nullopt);
    EXPECT_TRUE(engine.putSecondServers("r1", "s1"));  // and a put writes a good file
    engine.stop();
    NgnEngine reread(recordingOptions());
    reread.start();
    EXPECT_EQ(reread.getSecondServers("r1"), "s1");
  }
}

TEST_F(EngineTest, OrientationBounds) {
  // Each orientation has an open band of 20 degrees to either side of its centre: 0 gives 2, 90
  // gives 4, -90 gives 3, and 180 or -180 gives 1. The bounds belong to no band, so 19.9 gives 2
  // but 20 keeps the stored value. The gaps between bands, such as 20 to 70, keep a device held at
  // a slant from switching back and forth.
  struct Case {
    double angle;
    int expected;  // 0: keeps the stored orientation
  } cases[] = {{-180, 1}, {-160.1, 1}, {-160, 0}, {-130, 0},  {-110, 0}, {-109.9, 3}, {-90, 3},
               {-70, 0},  {-45, 0},    {-20, 0},  {-19.9, 2}, {0, 2},    {19.9, 2},   {20, 0},
               {45, 0},   {70, 0},     {90, 4},   {110, 0},   {135, 0},  {160, 0},    {160.1, 1}};
  for (const auto& c : cases) {
    // 99 is no orientation, so getting it back can only mean that the stored value was kept.
    int kept = 99;
    int want = c.expected == 0 ? kept : c.expected;
    EXPECT_EQ(NgnEngine::orientationForAngle(c.angle, kept), want) << c.angle;
  }
  // Lying nearly flat says nothing; z = 0.9 is evaluated.
  for (double z : {0.925, 1.0, 1.075, -0.925, -1.075}) {
    // With x = 1 and y = 0 the angle would give 4, so 99 shows that the flatness check comes
    // before the angle.
    EXPECT_EQ(NgnEngine::orientationForAcceleration(1, 0, z, 99), 99) << z;
  }
  EXPECT_EQ(NgnEngine::orientationForAcceleration(1, 0, 0.9, 99), 4);  // atan2(1, 0) = 90
  EXPECT_EQ(NgnEngine::orientationForAcceleration(-1, 0, 0, 99), 3);   // -90
  EXPECT_EQ(NgnEngine::orientationForAcceleration(0, 1, 0, 99), 2);    // 0
  EXPECT_EQ(NgnEngine::orientationForAcceleration(0, -1, 0, 99), 1);   // 180
}

TEST_F(EngineTest, SamplesChangeTheOrientationAndPostOnlyOnChange) {
  platform::Device::current().setOrientation(5);  // face up is stored as portrait
  NgnEngine engine(recordingOptions());
  // The constructor already sets the interval, 15 samples a second; the handler arrives only with
  // start().
  EXPECT_NEAR(motion_->interval, 1.0 / 15.0, 1e-9);
  engine.start();
  EXPECT_EQ(engine.orientation(), 1);
  ASSERT_TRUE(motion_->handler);

  int posts = 0, token = 0;
  platform::NotificationCenter::defaultCenter().addObserver(&token, "NgnOrientationTag",
                                                            [&](const platform::Notification&) { ++posts; });
  // atan2(1, 0) is 90 degrees, so the stored 1 becomes 4 and one post is queued.
  motion_->deliver(NgnAcceleration{1, 0, 0});
  EXPECT_EQ(engine.orientation(), 4);
  // atan2(1, 0.01) is about 89.4 degrees, inside the band from 70 to 110, so nothing changes and
  // nothing is posted.
  motion_->deliver(NgnAcceleration{1, 0.01, 0});  // still landscape right
  runMain();
  EXPECT_EQ(posts, 1);
  motion_->deliver(NgnAcceleration{0, 0, 1});  // flat: ignored
  motion_->deliver(std::nullopt);              // no sample: read as 0, 0, 0 (angle 0)
  EXPECT_EQ(engine.orientation(), 2);
  runMain();
  EXPECT_EQ(posts, 2);

  engine.stop();
  EXPECT_FALSE(motion_->handler);
  platform::NotificationCenter::defaultCenter().removeObserver(&token);
  // The device object is shared by the process, so it is reset to keep this orientation out of
  // later tests.
  platform::Device::current().reset();
}

TEST_F(EngineTest, NoOrientationYetStaysZero) {
  platform::Device::current().setOrientation(0);
  NgnEngine engine(recordingOptions());
  engine.start();
  EXPECT_EQ(engine.orientation(), 0);
  // In UIKit's numbering 6 is face down, stored as portrait just as face up is. The restart makes
  // the engine read the device again.
  platform::Device::current().setOrientation(6);
  engine.stop();
  engine.start();
  EXPECT_EQ(engine.orientation(), 1);
  platform::Device::current().reset();
}

TEST_F(EngineTest, DeviceTypes) {
  // The family name matches in either case and the minor number may be missing. Within iPad2 the
  // minor number decides: 2,4 gives 62, while 2,5 and 2,7 give 91. A name of no known family, or
  // an empty one, gives 0.
  struct Case {
    const char* machine;
    int type;
  } cases[] = {{"iPhone6,1", 6}, {"iPod5,1", 35}, {"iPad3,4", 63},  {"iPad2,5", 91}, {"iPad2,7", 91},
               {"iPad2,4", 62},  {"iPad4", 61},   {"IPHONE1,1", 1}, {"x86_64", 0},   {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(NgnEngine::deviceTypeForMachine(c.machine), c.type) << c.machine;

  // Unknown machines are asked again; a known type is kept for the process.
  platform::Device::current().setMachine("x86_64");
  // Holds only if nothing earlier in this process has asked for the type of a known machine,
  // because that answer would have been kept.
  EXPECT_EQ(NgnEngine::deviceType(), 0);
  platform::Device::current().setMachine("iPad3,4");
  EXPECT_EQ(NgnEngine::deviceType(), 63);
  platform::Device::current().setMachine("iPhone6,1");
  EXPECT_EQ(NgnEngine::deviceType(), 63);
  // Resets the machine name but not the kept type: deviceType() goes on returning 63 in this
  // process.
  platform::Device::current().reset();
}

TEST_F(EngineTest, AutoAnswerKeepsTheElevenNewestIds) {
  NgnEngine engine(recordingOptions());
  for (int i = 1; i <= 12; ++i) engine.enableAutoAnswerForCallId("call-" + std::to_string(i));
  // Twelve ids went in and eleven are kept, so the oldest, call-1, was dropped.
  EXPECT_FALSE(engine.shouldAutoAcceptCallForCallId("call-1"));
  EXPECT_TRUE(engine.shouldAutoAcceptCallForCallId("call-2"));
  // Asking uses an id up, so the same question gets true once and false afterwards.
  EXPECT_FALSE(engine.shouldAutoAcceptCallForCallId("call-2"));
  EXPECT_TRUE(engine.shouldAutoAcceptCallForCallId("call-12"));

  engine.enableAutoAnswerForCallId("dup");
  engine.enableAutoAnswerForCallId("dup");
  EXPECT_TRUE(engine.shouldAutoAcceptCallForCallId("dup"));
  EXPECT_FALSE(engine.shouldAutoAcceptCallForCallId("dup"));  // every equal entry went
}

TEST_F(EngineTest, PushTokenAndItsSwitch) {
  NgnEngine engine(recordingOptions());
  engine.start();
  engine.setDeviceToken("abc");
  EXPECT_EQ(engine.deviceToken(), "abc");
  EXPECT_EQ(sip_->deviceToken(), "abc");
  // The post is still queued after setDeviceToken(), so an observer added only now receives it.
  EXPECT_EQ(countPosts("DeviceTokenTag"), 1);

  // A new REGISTER needs both a real change of the switch and a current registration. The flag is
  // therefore set before the first change and cleared before the last, and the count stays at 1.
  sip_->setRegistered(true);
  engine.setDisablePushNotifications(true);
  EXPECT_EQ(engine.deviceToken(), "");  // hidden while disabled, still stored
  EXPECT_EQ(sip_->registrations, 1);
  engine.setDisablePushNotifications(true);  // no change: no new REGISTER
  EXPECT_EQ(sip_->registrations, 1);
  sip_->setRegistered(false);
  engine.setDisablePushNotifications(false);  // a change, but not registered
  EXPECT_EQ(sip_->registrations, 1);
  EXPECT_EQ(engine.deviceToken(), "abc");
}

TEST_F(EngineTest, BackgroundWorkOnlyWhileStarted) {
  NgnEngine engine(recordingOptions());
  // Atomic because the jobs count on the engine's worker thread while the test reads here.
  std::atomic<int> ran{0};
  engine.addBackgroundWork([&] { ++ran; });  // stopped: dropped
  engine.start();
  std::promise<std::thread::id> where;
  engine.addBackgroundWork([&] {
    ++ran;
    where.set_value(std::this_thread::get_id());
  });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  // The job counts before it fulfils the promise, so the value is settled once the future is
  // ready. One, not two, shows that the job added before the start was dropped.
  EXPECT_EQ(ran.load(), 1);

  // Jobs waiting at stop are discarded.
  std::promise<void> entered, release;
  std::shared_future<void> gate = release.get_future().share();
  // Holds the worker until the gate opens, so that the three jobs added next are still waiting
  // when stop() is called. This relies on the jobs running one at a time.
  engine.addBackgroundWork([&entered, gate] {
    entered.set_value();
    gate.wait();
  });
  // Without this wait stop() could find the blocking job itself still in the queue and discard it.
  entered.get_future().wait();
  for (int i = 0; i < 3; ++i) engine.addBackgroundWork([&] { ++ran; });
  // The gate has to open from another thread, since stop() may wait for the running job and would
  // then block this one for good. The 50 ms leave stop() time to discard the queue before the
  // worker is free again.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  engine.stop();
  releaser.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(EngineTest, ServicesMayQueueWorkWhileStarting) {
  std::promise<void> ran;
  // The options are filled before the engine exists, so the service gets the address of this
  // pointer and follows it only in start(), when it is set. This pointer and the promise are
  // declared before the engine and so outlive it and its jobs.
  NgnEngine* engine = nullptr;
  auto options = recordingOptions();
  options.profileService = [&]() -> std::unique_ptr<NgnProfileService> {
    struct Queues : NgnProfileService {
      Queues(NgnEngine** e, std::promise<void>* p) : engine(e), done(p) {}
      bool start() override {
        (*engine)->addBackgroundWork([this] { done->set_value(); });
        return true;
      }
      bool stop() override { return true; }
      NgnEngine** engine;
      std::promise<void>* done;
    };
    return std::make_unique<Queues>(&engine, &ran);
  };
  NgnEngine e(std::move(options));
  engine = &e;
  EXPECT_TRUE(e.start());
  // The time limit turns a lost job into a failed test instead of a hang.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(EngineTest, ProfileSwitchReachesTheServices) {
  NgnEngine engine(recordingOptions());
  engine.setProfile("0042@r1");  // no presence service yet: skipped
  EXPECT_EQ(engine.profile(), "0042@r1");
  auto* presence = engine.getPresenceService();
  // The service is first made by the getter above and does not take over the profile set earlier;
  // only later switches reach it, including the one to no profile.
  EXPECT_EQ(presence->profile(), std::nullopt);
  engine.setProfile("0043@r1");
  EXPECT_EQ(presence->profile(), "0043@r1");
  engine.setProfile(std::nullopt);
  EXPECT_EQ(presence->profile(), std::nullopt);
}

TEST_F(EngineTest, OwnContactIsSharedSafely) {
  NgnEngine engine(recordingOptions());
  ASSERT_TRUE(engine.myContact());
  EXPECT_EQ(engine.myContact()->zevriId(), "");
  // Replaces the contact while the other thread reads it. A contact once fetched must stay usable
  // after it has been replaced, and no read may find it missing.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      engine.setMyContact(NgnContact::initWithZEVRIUser("00" + std::to_string(i), "a", "n", "e", "u"));
      engine.setMyInfoDownloaded(i % 2 == 0);
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto c = engine.myContact();
    ASSERT_TRUE(c);
    (void)c->displayName();
    (void)engine.myInfoDownloaded();
  }
  writer.join();
  // Read after the join, so the last write is certain: i ended at 199, and the prefix makes it
  // 00199.
  EXPECT_EQ(engine.myContact()->zevriId(), "00199");
}

TEST_F(EngineTest, KeepAwakeIsSkippedWithAPushToken) {
  NgnEngine engine(recordingOptions());
  engine.start();
  EXPECT_TRUE(engine.startKeepAwake());
  // Keeping awake shows as exactly one pending timer, so a second start must not add another.
  EXPECT_EQ(env.loop().pendingTimers(), 1u);
  EXPECT_TRUE(engine.startKeepAwake());  // already held
  EXPECT_EQ(env.loop().pendingTimers(), 1u);
  EXPECT_TRUE(engine.stopKeepAwake());
  EXPECT_EQ(env.loop().pendingTimers(), 0u);
  runMain();
  EXPECT_FALSE(env.logContains("keepAwakeCallback"));  // stopped before it fired

  EXPECT_TRUE(engine.startKeepAwake());
  // This time the timer is still pending when the loop runs, so the callback gets logged.
  runMain();
  EXPECT_TRUE(env.logContains("keepAwakeCallback"));
  EXPECT_TRUE(engine.stopKeepAwake());

  engine.setDeviceToken("tok");
  EXPECT_TRUE(engine.startKeepAwake());
  // The start above still returned true: with a push token set it succeeds without arming a timer.
  EXPECT_EQ(env.loop().pendingTimers(), 0u);
}
