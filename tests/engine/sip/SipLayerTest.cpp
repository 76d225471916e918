// The stack wrapper, preferences, presence documents, result texts and the
// service's answers that need no server.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnPublicationSession.h"
#include "engine/sip/NgnSipPreferences.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "engine/sip/NgnSubscriptionSession.h"
#include "platform/Device.h"
#include "stack/binding/SipEvent.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// Checks pure results: inputs go in as literals, and the returned text or code is compared in the
// same test, with no peer to wait for. The cases lean on calls to static functions or on one small
// object. The registration case is the one that builds an engine, configures it and then questions
// its SIP service. The application version and the engine instance belong to the process rather
// than to a test, so the fixture puts both back after each case.
class SipLayerTest : public platform::test::PlatformTest {
 protected:
  void TearDown() override {
    // The user agent case sets 2.5 and expects to begin at 1.0.0; without this reset, repeating
    // the tests in one process would fail on its first check.
    NgnSipStack::setApplicationVersion("1.0.0");
    NgnEngine::destroyInstance();
  }
};

TEST_F(SipLayerTest, RealmGetsTheSchemeOnlyWithAPort) {
  struct Case {
    std::optional<std::string> in, out;
  } cases[] = {{"sip.example.com", "sip.example.com"},
               {"10.0.0.1:5088", "sip:10.0.0.1:5088"},
               {std::nullopt, std::nullopt},
               {"", ""}};
  for (const auto& c : cases) {
    NgnSipPreferences prefs;
    // An earlier value makes the null and empty cases prove that they overwrite: a setter that
    // ignored them would leave "old" behind.
    prefs.setRealm("old");
    prefs.setRealm(c.in);
    EXPECT_EQ(prefs.realm(), c.out) << c.in.value_or("(null)");
  }
}

TEST_F(SipLayerTest, UserAgentCarriesVersionMachineAndSystem) {
  platform::Device::current().setMachine("iPad3,4");
  platform::Device::current().setSystemVersion("6.1");
  EXPECT_EQ(NgnSipStack::userAgent(), "itulvex/1.0.0 ipad3,4 6.1");
  NgnSipStack::setApplicationVersion("2.5");
  // The second call must show the new version, so the text cannot be built once and kept. The
  // machine name comes out in lower case both times.
  EXPECT_EQ(NgnSipStack::userAgent(), "itulvex/2.5 ipad3,4 6.1");
}

TEST_F(SipLayerTest, WrapperWithoutStackFailsEveryCallAndLogs) {
  auto stack = NgnSipStack::emptyStack();
  EXPECT_FALSE(stack->start());
  EXPECT_FALSE(stack->stop());
  EXPECT_FALSE(stack->setRealm("r"));
  EXPECT_FALSE(stack->setPassword("p"));
  EXPECT_FALSE(stack->setProxyCSCFWithFQDN("h", 5060, "udp", "ipv4"));
  EXPECT_FALSE(stack->setSTUNServerIP(std::nullopt, 0));
  EXPECT_FALSE(stack->isValid());
  EXPECT_EQ(stack->dnsSrvWithService("_sip._udp.example", nullptr), std::nullopt);
  EXPECT_EQ(stack->getPreferredIdentity(), std::nullopt);
  // The SigComp id is the exception here: it can be set and read back with no stack underneath,
  // null first and then a value.
  stack->setSigCompId(std::nullopt);
  EXPECT_EQ(stack->getSigCompId(), std::nullopt);
  stack->setSigCompId("SIGBBQ");
  EXPECT_EQ(stack->getSigCompId(), "SIGBBQ");
  // One match anywhere in the log is enough, so this must follow the calls that are expected to
  // write it.
  EXPECT_TRUE(env.logContains("Null embedded SipStack"));
  EXPECT_EQ(stack->getState(), STACK_STATE_NONE);
}

// "DIALOG" and "Presence" show that case is ignored. The last two rows pin separate fallbacks: an
// unknown name gives Presence, a null one Conference.
TEST_F(SipLayerTest, EventPackagesByName) {
  struct Case {
    std::optional<std::string> name;
    NgnEventPackage package;
  } cases[] = {{"conference", EventPackage_Conference},
               {"DIALOG", EventPackage_Dialog},
               {"message-summary", EventPackage_MessageSummary},
               {"Presence", EventPackage_Presence},
               {"reg", EventPackage_RegInfo},
               {"sip-profile", EventPackage_SipProfile},
               {"ua-profile", EventPackage_UAProfile},
               {"presence.winfo", EventPackage_WInfo},
               {"xcap-diff", EventPackage_XcapDiff},
               {"weather", EventPackage_Presence},
               {std::nullopt, EventPackage_Conference}};
  for (const auto& c : cases) EXPECT_EQ(NgnEventPackageFromName(c.name), c.package) << c.name.value_or("(null)");
}

TEST_F(SipLayerTest, PresenceDocumentsByStatus) {
  std::string busy = NgnPublicationSession::createPresenceContentWithEntityUri("sip:a@b", 2);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check.
  EXPECT_EQ(busy.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><presence xmlns='urn:ietf:params:xml:ns:pidf'", 0),
            0u);
  EXPECT_NE(busy.find("entity='sip:a@b'><tuple id='tdb887fc9'><status><basic>open</basic>"), std::string::npos);
  EXPECT_NE(busy.find("<rpid:busy/></rpid:activities><dm:note>Busy</dm:note>"), std::string::npos);
  std::string offline = NgnPublicationSession::createPresenceContentWithEntityUri("sip:a@b", 7);
  EXPECT_NE(offline.find("<basic>closed</basic>"), std::string::npos);
  EXPECT_NE(offline.find("<rpid:closed/>"), std::string::npos);
  // A third argument replaces the note that otherwise follows from the status, such as "Busy" for
  // 2.
  std::string noted = NgnPublicationSession::createPresenceContentWithEntityUri("sip:a@b", 0, "at <lunch> & out");
  EXPECT_NE(noted.find("<rpid:unknown/>"), std::string::npos);
  // The note is the user's text: it stays well-formed XML.
  EXPECT_NE(noted.find("<dm:note>at &lt;lunch&gt; &amp; out</dm:note>"), std::string::npos);
  // 42 matches no status, and the document must still come out complete, as open.
  std::string odd = NgnPublicationSession::createPresenceContentWithEntityUri("sip:a@b", 42);
  EXPECT_NE(odd.find("<basic>open</basic>"), std::string::npos);
  EXPECT_NE(odd.find("<dm:note>Open</dm:note>"), std::string::npos);
}

// The code picks a fixed text and a non-empty phrase follows after a blank line, as with 401 and
// 486. A terminated dialog differs: registration drops the phrase "x", while an invite returns
// "Call ended" alone.
TEST_F(SipLayerTest, ResultTexts) {
  EXPECT_EQ(NgnSipSession::getRegistrationResult(401, "Unauthorized"),
            "The username or password is incorrect!\r\n\r\nUnauthorized");
  EXPECT_EQ(NgnSipSession::getRegistrationResult(tsip_event_code_dialog_transport_error, ""), "Transport error");
  EXPECT_EQ(NgnSipSession::getRegistrationResult(tsip_event_code_dialog_terminated, "x"),
            "Can not connect the server!");
  EXPECT_EQ(NgnSipSession::getInviteResult(486, "Busy Here"), "The peer is busy now!\r\n\r\nBusy Here");
  EXPECT_EQ(NgnSipSession::getInviteResult(404, std::nullopt), "The peer is offline!");
  EXPECT_EQ(NgnSipSession::getInviteResult(tsip_event_code_dialog_terminated, "Call ended"), "Call ended");
  EXPECT_EQ(NgnSipSession::getInviteResult(tsip_event_code_dialog_terminating, ""), "Terminating...!");
}

TEST_F(SipLayerTest, XTokenNamesTokenProductApplicationAndLanguage) {
  // The tag is derived from this variable: the charset is cut off and the underscore becomes a
  // hyphen, so fr_CA.UTF-8 gives fr-CA. The plain "C" locale gives en.
  setenv("LANGUAGE", "fr_CA.UTF-8", 1);
  EXPECT_EQ(NgnSipService::xTokenValue("t0k"), "token=t0k;type=itulvex;app-id=com.itulvex.client.pro;tag=l<fr-CA>");
  setenv("LANGUAGE", "C", 1);
  EXPECT_EQ(NgnSipService::xTokenValue("t0k"), "token=t0k;type=itulvex;app-id=com.itulvex.client.pro;tag=l<en>");
  // The environment is shared by the whole process. The checks above are EXPECTs, which do not
  // return on failure, so this line is still reached.
  unsetenv("LANGUAGE");
}

TEST_F(SipLayerTest, RegisterNeedsRealmAndIdentityAndFallsBackWithoutRegistration) {
  NgnEngine::Options options;
  options.documents = env.home() / "Documents";
  NgnEngine* engine = NgnEngine::resetInstance(options);
  NgnConfigurationService* config = engine->getConfigurationService();
  config->start();
  NgnSipService* sip = engine->getSipService();
  // Just one of the two settings is empty at each attempt, so each is shown to block registration
  // by itself.
  config->setStringWithKey(NETWORK_REALM, "");
  config->setStringWithKey(IDENTITY_IMPI, "alice");
  EXPECT_EQ(sip->registerIdentity(), 0);
  config->setStringWithKey(NETWORK_REALM, "example.org");
  config->setStringWithKey(IDENTITY_IMPI, "");
  EXPECT_EQ(sip->registerIdentity(), 0);
  // Both refusals must come before a stack is created. The answers checked from here on are
  // therefore the ones given when no registrar has replied.
  EXPECT_EQ(sip->getSipStack(), nullptr);
  EXPECT_FALSE(sip->isRegistered());
  EXPECT_EQ(sip->getRegistrationState(), CONN_STATE_NONE);
  EXPECT_FALSE(sip->configInt("registerimmediately", 30));
  EXPECT_TRUE(sip->getXTag().empty());
  EXPECT_EQ(sip->getSWSServer(), "wb.vantrelmore.com");
  EXPECT_EQ(sip->getPTTServer(), kNgnDefaultPttHost);
  EXPECT_EQ(sip->getSecondServers(), "");
  // Built from the configured default rather than a literal, so a changed default does not break
  // the check.
  EXPECT_EQ(sip->getXWebUrl("/x"), config->getDefaultStringWithKey(NETWORK_WEBSERVER) + "/x");
  EXPECT_FALSE(sip->isTulvexServer());
  // With no stack to stop, the service reports success, unlike the empty wrapper, whose stop()
  // returns false.
  EXPECT_TRUE(sip->stopStackSynchronously());
}

}  // namespace
