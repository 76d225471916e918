/*
 * Drives NgnConfigurationService against real UserDefaults stores, with a RecordingStackSink
 * standing where the SIP stack would be and a ChangeCounter listening on the notification centre.
 * A read looks in the account's store first, then in the global store, then at the registered
 * defaults. A write that changes an account's value posts a notification on the writer's thread,
 * and the derived stack settings have reached the sink by the time the setter returns. Most tests
 * therefore call setProfile() first, since without an account writes go to the global store and
 * stay silent. The last tests read the raw preference files to check what happens to passwords on
 * disk.
 */
#include "engine/services/impl/NgnConfigurationService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/engine/settings/RecordingStackSink.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::test::PlatformTest;

// Counts change notifications and remembers the threads they arrived on.
class ChangeCounter {
 public:
  // The observer is registered under this object's address, which is also the key the destructor
  // removes it by. The callback runs on whichever thread posts, so the list it fills is guarded by
  // the mutex.
  ChangeCounter() {
    platform::NotificationCenter::defaultCenter().addObserver(this, kNgnUserDefaultsDidChangeNotification,
                                                              [this](const platform::Notification&) {
                                                                std::lock_guard<std::mutex> guard(mutex_);
                                                                threads_.push_back(std::this_thread::get_id());
                                                              });
  }
  // The registered lambda holds this, so the observer must be gone before the members are
  // destroyed.
  ~ChangeCounter() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
  int count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(threads_.size());
  }
  // Returns a copy made under the lock, so the caller can index it while other threads go on
  // posting.
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return threads_;
  }
  void reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    threads_.clear();
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

class ConfigurationTest : public PlatformTest {
 protected:
  // The sink is attached after start(), so tests that compare pushes clear it first and then
  // trigger the push they want to see.
  void SetUp() override {
    env.echoLog(false);
    service = std::make_unique<NgnConfigurationService>();
    ASSERT_TRUE(service->start());
    sink = std::make_shared<RecordingStackSink>();
    service->setStackSettingsSink(sink);
  }

  // A process restart: stores reloaded from disk, a fresh service.
  void restart() {
    // The service goes before the stores are reset, so no old instance is left working on them.
    // After resetAll() nothing set in memory remains and reads show what reached the disk. The new
    // service has no account selected, so a test must call setProfile() again before it reads
    // account values.
    service.reset();
    platform::UserDefaults::resetAll();
    service = std::make_unique<NgnConfigurationService>();
    ASSERT_TRUE(service->start());
    service->setStackSettingsSink(sink);
  }

  std::unique_ptr<NgnConfigurationService> service;
  std::shared_ptr<RecordingStackSink> sink;
};

TEST_F(ConfigurationTest, AccountSettingsAreIsolatedAndSurviveRestart) {
  // Written to the global store before any account exists, so both accounts below should see it.
  service->setDefaultStringWithKey(NETWORK_WEBSERVER, std::string("http://global.example"));
  service->setProfile(std::string("0100@a.example"));
  service->setStringWithKey(IDENTITY_DISPLAY_NAME, std::string("Alice"));
  service->setIntWithKey(NETWORK_PCSCF_PORT, 5060);
  service->setBoolWithKey(NETWORK_USE_3G, false);
  service->setFloatWithKey("SOME_REAL", 2.5f);

  // The second account has stored nothing, so each read falls through to what lies beneath. The 3G
  // switch reads true here because of its registered default, although the first account stored
  // false.
  service->setProfile(std::string("0200@b.example"));
  EXPECT_EQ(service->getStringWithKey(IDENTITY_DISPLAY_NAME), "");
  EXPECT_EQ(service->getIntWithKey(NETWORK_PCSCF_PORT), 0);
  EXPECT_TRUE(service->getBoolWithKey(NETWORK_USE_3G));
  EXPECT_EQ(service->getFloatWithKey("SOME_REAL"), 0.0f);
  EXPECT_EQ(service->getStringWithKey(NETWORK_WEBSERVER), "http://global.example");

  service->setProfile(std::string("0100@a.example"));
  EXPECT_EQ(service->getStringWithKey(IDENTITY_DISPLAY_NAME), "Alice");
  EXPECT_EQ(service->getStringWithKey(NETWORK_WEBSERVER), "http://global.example");

  restart();
  EXPECT_EQ(service->getStringWithKey(IDENTITY_DISPLAY_NAME), "") << "no profile: global store only";
  service->setProfile(std::string("0100@a.example"));
  EXPECT_EQ(service->getStringWithKey(IDENTITY_DISPLAY_NAME), "Alice");
  EXPECT_EQ(service->getIntWithKey(NETWORK_PCSCF_PORT), 5060);
  // A stored false has to win over the registered default of true, so a lookup must tell a stored
  // false from an absent value.
  EXPECT_FALSE(service->getBoolWithKey(NETWORK_USE_3G));
  EXPECT_EQ(service->getFloatWithKey("SOME_REAL"), 2.5f);
  EXPECT_EQ(service->getStringWithKey(NETWORK_WEBSERVER), "http://global.example");
  service->setProfile(std::string("0200@b.example"));
  EXPECT_EQ(service->getStringWithKey(IDENTITY_DISPLAY_NAME), "");
  EXPECT_EQ(service->getStringWithKey(NETWORK_WEBSERVER), "http://global.example");
  // The global form ignores the account.
  EXPECT_EQ(service->getDefaultIntWithKey(NETWORK_PCSCF_PORT), 0);
}

TEST_F(ConfigurationTest, WritesPostOnlyRealChanges) {
  service->setProfile(std::string("0100@a.example"));
  ChangeCounter changes;
  // One write and the number of notifications it should cause.
  struct Case {
    const char* what;
    std::function<void(NgnConfigurationService&)> write;
    int posts;
  };
  // The rows share one account store and depend on their order. The timeout, for example, is
  // written as 600, which equals the default and posts nothing, then as 300, which posts once,
  // then as 300 again, which posts nothing. The row with "tcP" shows that strings are compared
  // with regard to case. The global write posts nothing even though its value is new.
  const Case cases[] = {
      {"bool equal to its registered default", [](auto& s) { s.setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, true); }, 0},
      {"int equal to its registered default", [](auto& s) { s.setIntWithKey(NETWORK_REGISTRATION_TIMEOUT, 600); }, 0},
      {"string equal to its registered default",
       [](auto& s) { s.setStringWithKey(NETWORK_TRANSPORT, std::string("tcp")); }, 0},
      {"new int", [](auto& s) { s.setIntWithKey(NETWORK_REGISTRATION_TIMEOUT, 300); }, 1},
      {"same int again", [](auto& s) { s.setIntWithKey(NETWORK_REGISTRATION_TIMEOUT, 300); }, 0},
      {"string differing in one letter", [](auto& s) { s.setStringWithKey(NETWORK_TRANSPORT, std::string("tcP")); }, 1},
      {"same string again", [](auto& s) { s.setStringWithKey(NETWORK_TRANSPORT, std::string("tcP")); }, 0},
      {"new bool", [](auto& s) { s.setBoolWithKey(NETWORK_USE_WIFI, false); }, 1},
      {"new float", [](auto& s) { s.setFloatWithKey("SOME_REAL", 1.25f); }, 1},
      {"same float", [](auto& s) { s.setFloatWithKey("SOME_REAL", 1.25f); }, 0},
      {"global write", [](auto& s) { s.setDefaultIntWithKey(NETWORK_PCSCF_PORT, 7000); }, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so the count belongs to that row's write alone while the stored values
    // carry over.
    changes.reset();
    c.write(*service);
    EXPECT_EQ(changes.count(), c.posts) << c.what;
  }
}

TEST_F(ConfigurationTest, ChangePostsOnTheWritersThread) {
  service->setProfile(std::string("0100@a.example"));
  ChangeCounter changes;
  sink->clear();
  std::thread::id writer;
  std::thread t([&] {
    writer = std::this_thread::get_id();
    service->setIntWithKey(SECURITY_SRTP_MODE, 2);
  });
  // Joining first makes both the writer's id and its notification safe to read here, and leaves no
  // late post that could change the count.
  t.join();
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.threads()[0], writer);
  EXPECT_EQ(sink->last("srtp"), "srtp 2") << "pushed synchronously by the writer";
}

// Writers on several threads while the main thread switches accounts: every
// write lands in one of the two stores, and nothing deadlocks (the pushes run
// on the writers while the switch restarts the service's observer).
TEST_F(ConfigurationTest, ConcurrentWritersAndProfileSwitches) {
  // Without a stack the STUN setting is not pushed; with one, the writers' STUN toggles reach the
  // sink as well while the accounts are being switched.
  sink->setHasStack(true);
  service->setProfile(std::string("0100@a.example"));
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The index is captured by value because the loop variable changes while the threads run. Each
    // writer has a key of its own, so its last value is known to be 25, while all four fight over
    // the one STUN switch.
    writers.emplace_back([&, w] {
      while (!go) std::this_thread::yield();
      for (int i = 1; i <= 25; ++i) {
        service->setIntWithKey("WRITER_" + std::to_string(w), i);
        service->setBoolWithKey(NATT_USE_STUN, (i & 1) != 0);
      }
    });
  }
  // The writers spin until this is set, so they start together and overlap with the account
  // switches instead of finishing before them.
  go = true;
  for (int i = 0; i < 20; ++i) {
    service->setProfile(std::string(i % 2 ? "0100@a.example" : "0200@b.example"));
  }
  // All writes must be finished before the stores are compared; the checks below then run on one
  // thread.
  for (auto& t : writers) t.join();
  for (int w = 0; w < 4; ++w) {
    std::string key = "WRITER_" + std::to_string(w);
    service->setProfile(std::string("0100@a.example"));
    int a = service->getIntWithKey(key);
    service->setProfile(std::string("0200@b.example"));
    int b = service->getIntWithKey(key);
    // The final write goes to whichever account was current at that moment, so only one store
    // needs to hold 25. If a switch falls between the last two writes, one store ends with 24 and
    // the other with 25. A lost write would leave both below 25.
    EXPECT_TRUE(a == 25 || b == 25) << key << " lost its last write";
  }
}

TEST_F(ConfigurationTest, WithoutProfileWritesAreSilent) {
  ChangeCounter changes;
  sink->clear();
  // With no account chosen the value goes to the global store, which is why the global getter at
  // the end finds the 1 although nothing was posted or pushed.
  service->setIntWithKey(SECURITY_SRTP_MODE, 1);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_TRUE(sink->lines().empty());
  EXPECT_EQ(service->getDefaultIntWithKey(SECURITY_SRTP_MODE), 1);
}

TEST_F(ConfigurationTest, ResetsPostExactlyOnceAndCopyGlobalValues) {
  ChangeCounter changes;
  // A reset differs from the setters: it posts once even when it leaves every value as it was.
  service->resetProfileSettings();
  EXPECT_EQ(changes.count(), 1) << "without a profile, nothing changed";

  service->setProfile(std::string("0100@a.example"));
  changes.reset();
  service->resetProfileSettings();
  EXPECT_EQ(changes.count(), 1) << "every value already equal to its default";

  // Two network settings, one codec switch and one STUN server are moved off their defaults, so
  // that the narrower reset can be seen to leave the codec switch alone.
  service->setStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
  service->setBoolWithKey(NETWORK_USE_SIGBBQ, true);
  service->setBoolWithKey(MEDIA_CODEC_USE_VP8, true);
  service->setStringWithKey(NATT_STUN_SERVER, std::string("stun.other"));
  changes.reset();
  // Two stored values go back to their defaults here, yet the observers hear of it once and not
  // once per key.
  service->resetNetworkSettings();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(service->getStringWithKey(NETWORK_TRANSPORT), "tcp");
  EXPECT_FALSE(service->getBoolWithKey(NETWORK_USE_SIGBBQ));
  EXPECT_TRUE(service->getBoolWithKey(MEDIA_CODEC_USE_VP8)) << "not a network setting";

  changes.reset();
  service->resetProfileSettings();
  EXPECT_EQ(changes.count(), 1);
  // This switch survived the network reset and falls only to the full one, as does the STUN
  // server.
  EXPECT_FALSE(service->getBoolWithKey(MEDIA_CODEC_USE_VP8));
  EXPECT_EQ(service->getStringWithKey(NATT_STUN_SERVER), DEFAULT_NATT_STUN_SERVER);
}

TEST_F(ConfigurationTest, RegisteredDefaultsPushCodecsAndMedia) {
  sink->clear();
  service->userDefaultsDidChangeNotification();
  // The comparison covers the order of the pushes as well as their values. Priorities are pushed
  // apart from the mask: 0x800 gets priority 1 although that bit is not set in 0x105050.
  const std::vector<std::string> expected = {
      "prefVideoSize 3",  "avpf 0",          "priority 0x1000 0",
      "priority 0x800 1", "priority 0x10 2", "priority 0x4000 3",
      "codecs 0x105050",  "srtp 0",          "ice 0",
  };
  EXPECT_EQ(sink->lines(), expected) << "no SIP stack yet: STUN is not pushed";
  // The mask is worked out from the single codec switches and then stored under its own key, where
  // it can be read back as an integer.
  EXPECT_EQ(service->getIntWithKey(MEDIA_CODECS), 0x105050);

  sink->setHasStack(true);
  sink->clear();
  service->userDefaultsDidChangeNotification();
  // Once a stack exists, a disabled STUN is still pushed, as a null server with port 0, so that an
  // earlier server does not stay in force.
  EXPECT_EQ(sink->last("stun"), "stun (null) 0");
}

TEST_F(ConfigurationTest, CodecChangePushesNewMaskWithOneNotification) {
  service->setProfile(std::string("0100@a.example"));
  ChangeCounter changes;
  sink->clear();
  service->setBoolWithKey(MEDIA_CODEC_USE_VP8, true);
  service->setBoolWithKey(MEDIA_CODEC_USE_GSM, false);
  // Each switch also changes the stored mask. If storing the mask posted like an ordinary write,
  // there would be more than two notifications here.
  EXPECT_EQ(changes.count(), 2) << "storing the mask announces nothing";
  // Turning GSM off takes 0x10 out, which gives 0x105040, and turning VP8 on adds 0x4000000, which
  // gives 0x4105040. Plain addition is enough because the VP8 bit is clear in the starting mask.
  EXPECT_EQ(sink->last("codecs"), "codecs " + RecordingStackSink::hex(0x105050 - 0x10 + 0x4000000));
  EXPECT_EQ(service->getIntWithKey(MEDIA_CODECS), 0x105050 - 0x10 + 0x4000000);
}

TEST_F(ConfigurationTest, VideoSizeSrtpAndNatMappings) {
  service->setProfile(std::string("0100@a.example"));
  sink->setHasStack(true);
  // Pairs of stored setting and pushed code. The settings 1, 2, 3, 4 and 11 pass through unchanged
  // and 100 becomes 0. The other values tried, among them 0, 12 and -1, fall back to 3.
  const std::pair<int, int> sizes[] = {{3, 3},   {0, 3}, {12, 3}, {101, 3}, {-1, 3}, {99, 3},
                                       {100, 0}, {1, 1}, {2, 2},  {4, 4},   {11, 11}};
  for (auto [setting, code] : sizes) {
    service->setIntWithKey(MEDIA_PREFERRED_VIDEO_SIZE, setting);
    // A write that changes nothing posts nothing, so the push is asked for directly and does not
    // depend on what the previous row left behind.
    service->userDefaultsDidChangeNotification();
    EXPECT_EQ(sink->last("prefVideoSize"), "prefVideoSize " + std::to_string(code)) << setting;
  }
  // Modes 0 to 2 pass through; values on either side of that range, such as 3 and -1, are pushed
  // as 0.
  const std::pair<int, int> modes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (auto [setting, mode] : modes) {
    service->setIntWithKey(SECURITY_SRTP_MODE, setting);
    service->userDefaultsDidChangeNotification();
    EXPECT_EQ(sink->last("srtp"), "srtp " + std::to_string(mode)) << setting;
  }
  service->setBoolWithKey(NATT_USE_ICE, true);
  EXPECT_EQ(sink->last("ice"), "ice 1");
  // 70000 is 65536 + 4464, so the port pushed below is 4464. The port is written while STUN is
  // still off and shows in the push once the switch goes on.
  service->setIntWithKey(NATT_STUN_PORT, 70000);  // cut to 16 bits
  service->setBoolWithKey(NATT_USE_STUN, true);
  EXPECT_EQ(sink->last("stun"), std::string("stun ") + DEFAULT_NATT_STUN_SERVER + " " + std::to_string(70000 & 0xffff));
  service->setBoolWithKey(NATT_USE_STUN, false);
  EXPECT_EQ(sink->last("stun"), "stun (null) 0");
}

TEST_F(ConfigurationTest, ProfileSwitchPushesTheAccountsSettings) {
  service->setProfile(std::string("0100@a.example"));
  service->setBoolWithKey(MEDIA_CODEC_USE_VP8, true);
  // Switching accounts is enough to push that account's settings; no setter is called in between.
  // The second account lacks the VP8 bit, so the mask drops back to 0x105050, and returning to the
  // first account brings 0x4105050 again.
  service->setProfile(std::string("0200@b.example"));
  EXPECT_EQ(sink->last("codecs"), "codecs 0x105050");
  service->setProfile(std::string("0100@a.example"));
  EXPECT_EQ(sink->last("codecs"), "codecs " + RecordingStackSink::hex(0x105050 + 0x4000000));
}

TEST_F(ConfigurationTest, StringsOfStoredNumbersAndUnusableValues) {
  service->setProfile(std::string("0100@a.example"));
  service->setBoolWithKey("A_BOOL", true);
  service->setBoolWithKey("B_BOOL", false);
  service->setIntWithKey("AN_INT", 5);
  service->setFloatWithKey("A_REAL", 1.5f);
  // Numbers can be read through the string getter: booleans become "1" or "0", and reals get six
  // decimals, so 1.5 reads as "1.500000".
  EXPECT_EQ(service->getStringWithKey("A_BOOL"), "1");
  EXPECT_EQ(service->getStringWithKey("B_BOOL"), "0");
  EXPECT_EQ(service->getStringWithKey("AN_INT"), "5");
  EXPECT_EQ(service->getStringWithKey("A_REAL"), "1.500000");
  // The find form returns an empty optional for a key that has no value at all, a case the plain
  // getter shows only as an empty string.
  EXPECT_FALSE(service->findStringWithKey("NEVER_SET").has_value());
  // Written straight into the account's store, since the service's own setter takes only an int.
  // The low 32 bits of 2 to the power 40 are all zero, so a value cut to 32 bits would read as 0
  // and not as INT32_MAX.
  platform::UserDefaults::suite("0100@a.example")->set("HUGE", platform::Value(int64_t{1} << 40));
  EXPECT_EQ(service->getIntWithKey("HUGE"), INT32_MAX) << "clamped, not wrapped";

  // A value of the wrong type in the account store reads as absent.
  platform::UserDefaults::suite("0100@a.example")->set(NETWORK_PCSCF_PORT, platform::Value("not a number"));
  service->setDefaultIntWithKey(NETWORK_PCSCF_PORT, 5070);
  // The account's string cannot be read as a number, so the lookup goes on to the global store
  // instead of returning 0.
  EXPECT_EQ(service->getIntWithKey(NETWORK_PCSCF_PORT), 5070);
  platform::UserDefaults::suite("0100@a.example")->set(NETWORK_USE_3G, platform::Value(platform::Data{1, 2}));
  // Raw bytes are no boolean and no global value is stored, so the registered default of true
  // shows through.
  EXPECT_TRUE(service->getBoolWithKey(NETWORK_USE_3G));

  // A null string removes the account's value: the global one shows again.
  service->setStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
  service->setStringWithKey(NETWORK_TRANSPORT, std::nullopt);
  EXPECT_EQ(service->getStringWithKey(NETWORK_TRANSPORT), "tcp");
}

TEST_F(ConfigurationTest, StartUpDefaultsFromResourcesOrBuiltIn) {
  // The folder exists but holds no settings list yet, so the runs in the loop below take the
  // built-in values.
  auto resources = env.root() / "resources";
  std::filesystem::create_directories(resources);
  env.setResources(resources);

  service->setProfile(std::string("0100@a.example"));
  service->setStringWithKey(NETWORK_REALM, std::string("account.example"));
  service->setDefaultStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
  service->setDefaultIntWithKey(NETWORK_PCSCF_PORT, 19601);
  for (int run = 0; run < 2; ++run) {  // the start routine runs again and again
    SCOPED_TRACE(run);
    // False says only that no list was found. The built-in defaults are registered all the same,
    // as the next checks show.
    EXPECT_FALSE(service->registerDefaultSettingsFromResources());
    EXPECT_EQ(service->getDefaultStringWithKey(NETWORK_REALM), DEFAULT_NETWORK_REALM);
    EXPECT_EQ(service->getDefaultStringWithKey(NETWORK_WEBSERVER), DEFAULT_NETWORK_WEBSERVER);
    EXPECT_EQ(service->getDefaultStringWithKey(NATT_STUN_SERVER), DEFAULT_NATT_STUN_SERVER);
    EXPECT_EQ(service->getDefaultStringWithKey(NETWORK_TRANSPORT), "udp") << "a stored global value stays";
    EXPECT_EQ(service->getDefaultIntWithKey(NETWORK_PCSCF_PORT), 19601) << "a stored global value stays";
    EXPECT_EQ(service->getStringWithKey(NETWORK_REALM), "account.example") << "account value untouched";
    // The realm could be read a moment ago and yet is not stored. Registered defaults form a layer
    // of their own beneath the stored values, so a repeated start cannot overwrite anything.
    EXPECT_FALSE(platform::UserDefaults::standard().hasStoredValue(NETWORK_REALM)) << "defaults are not stored";
  }
  // Without the stored values the built-ins show.
  service->setDefaultStringWithKey(NETWORK_TRANSPORT, std::nullopt);
  // Removing the stored port uncovers the built-in 5088. That default comes from the start
  // routine: in the first test, which never runs it, an unset port reads as 0.
  platform::UserDefaults::standard().removeObjectForKey(NETWORK_PCSCF_PORT);
  EXPECT_EQ(service->getDefaultStringWithKey(NETWORK_TRANSPORT), "tcp");
  EXPECT_EQ(service->getDefaultIntWithKey(NETWORK_PCSCF_PORT), 5088);

  platform::Dictionary list{{NETWORK_REALM, "list.example"}, {PRODUCT_NAME, "iTulvex"}, {NETWORK_TRANSPORT, "udp"}};
  // With a list in the resource folder the same call returns true, and the list's realm replaces
  // the built-in one registered by the earlier runs.
  ASSERT_TRUE(platform::plist::writeFile(resources / "DefaultSetting.plist", platform::Value(list)));
  EXPECT_TRUE(service->registerDefaultSettingsFromResources());
  EXPECT_EQ(service->getDefaultStringWithKey(NETWORK_REALM), "list.example") << "the list wins over getDefaults";
  EXPECT_EQ(service->getDefaultStringWithKey(PRODUCT_NAME), "iTulvex");
}

}  // namespace

namespace {

// Every settings file's bytes, one string.
std::string preferencesOnDisk() {
  // The bytes are joined without being parsed, so a search also finds text that no settings key
  // would lead to.
  std::string all;
  const auto folder = platform::paths::library() / "Preferences";
  // With an error code the iterator does not throw when the folder is missing; the loop then has
  // nothing to visit and the result is an empty string.
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream in(f.path(), std::ios::binary);
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

}  // namespace

TEST_F(ConfigurationTest, APasswordNotToBeRememberedNeverReachesTheDisk) {
  const std::string digest = "5eb65d433a752f20d1da4eb86c784c8a";  // MD5 of "secret"
  service->setProfile(std::string("0100@a.example"));
  // Remembered first, as a sign-in with the switch on leaves it.
  service->setStringWithKey(IDENTITY_PASSWORD, std::string("secret"));
  service->setStringWithKey(IDENTITY_PASSWORD_MD5, digest);
  service->setBoolWithKey(AUTO_LOGIN, true);
  ASSERT_TRUE(service->synchronize());
  // Shows that the search does find a password that is on disk. Without this, the later checks for
  // its absence could pass simply because nothing had been read.
  ASSERT_NE(preferencesOnDisk().find("secret"), std::string::npos);

  // The sign-in with the switch off writes the password before the switch.
  for (const char* run : {"switched off", "signed in again"}) {
    // The two passes reach the same state by different ways. In the first the password is already
    // on disk and turning the switch off must remove it. In the second the switch is already off
    // when the password is written, so the write itself must stay off the disk.
    SCOPED_TRACE(run);
    service->setStringWithKey(IDENTITY_PASSWORD, std::string("secret"));
    service->setStringWithKey(IDENTITY_PASSWORD_MD5, digest);
    service->setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, false);
    // The files are scanned only after a successful synchronize(), so pending changes have been
    // written by then.
    ASSERT_TRUE(service->synchronize());
    const std::string disk = preferencesOnDisk();
    EXPECT_EQ(disk.find("secret"), std::string::npos);
    EXPECT_EQ(disk.find(digest), std::string::npos);
    // This run still signs in again and reaches the web services with them.
    EXPECT_EQ(service->getStringWithKey(IDENTITY_PASSWORD), "secret");
    EXPECT_EQ(service->getStringWithKey(IDENTITY_PASSWORD_MD5), digest);
  }

  // Until now the password could still be read within the run. The restart drops what was held in
  // memory, so an empty result shows that it was kept nowhere else.
  restart();
  service->setProfile(std::string("0100@a.example"));
  EXPECT_EQ(service->getStringWithKey(IDENTITY_PASSWORD), "");
  EXPECT_EQ(service->getStringWithKey(IDENTITY_PASSWORD_MD5), "");
  // What else the account stores stays.
  EXPECT_FALSE(service->getBoolWithKey(REMEMBER_IDENTITY_PASSWORD));
  EXPECT_TRUE(service->getBoolWithKey(AUTO_LOGIN));

  // Switched on again at the next sign-in: remembered across a restart.
  service->setStringWithKey(IDENTITY_PASSWORD, std::string("secret"));
  // The password was written just before, while the switch was still off. Turning the switch on
  // must carry that value over to the stored settings, or it would be missing after the restart.
  service->setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, true);
  restart();
  service->setProfile(std::string("0100@a.example"));
  EXPECT_EQ(service->getStringWithKey(IDENTITY_PASSWORD), "secret");
}

TEST_F(ConfigurationTest, APasswordStoredBeforeTheSwitchWentOffLeavesTheDiskAtTheNextStart) {
  // As a file written by an earlier version holds it.
  service->setProfile(std::string("0100@a.example"));
  service->setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, false);
  // Writing to the store directly goes round the service, which would otherwise keep the password
  // off the disk while the switch is off. The synchronize() below then puts it into the file.
  platform::UserDefaults::suite("0100@a.example")->set(IDENTITY_PASSWORD, platform::Value(std::string("secret")));
  ASSERT_TRUE(service->synchronize());
  restart();
  // Nothing calls synchronize() after this, so the restart and the choice of the account must by
  // themselves have rewritten the file when it is scanned.
  service->setProfile(std::string("0100@a.example"));
  EXPECT_EQ(preferencesOnDisk().find("secret"), std::string::npos);
}
