// The application's links and the version check's reply, read as the shell
// reads them from other applications and the operator's web service.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/app/AppUrl.h"
#include "iPad/UI/app/VersionCheckReply.h"

namespace {

TEST(AppUrl, ReadsSignInAndCallAndRefusesOthers) {
  struct Case {
    const char* url;
    bool read;
    bool signIn = false;
    const char* user = "";
    const char* password = "";
    const char* host = "";
    const char* peer = "";
    int port = 0;
  };
  const std::vector<Case> cases = {
      {"TULVEX://1001:pw@DEFAULT/call?id=2002", true, true, "1001", "pw", "DEFAULT", "id=2002"},
      {"tulvex://1001:p%40ss%3Aw@sip.example:5060/CALL?id=2002&m=7#x", true, true, "1001", "p@ss:w", "sip.example",
       "id=2002&m=7", 5060},
      // The server's port goes with the sign-in; an IPv6 host keeps its colons.
      {"tulvex://0103:secret@127.0.0.1:19601/", true, true, "0103", "secret", "127.0.0.1", "", 19601},
      {"tulvex://0103:secret@[::1]:19601/", true, true, "0103", "secret", "[::1]", "", 19601},
      {"tulvex://0103:secret@[::1]/", true, true, "0103", "secret", "[::1]", ""},
      // A port that is no port: not signed in somewhere else than it says.
      {"tulvex://0103:secret@127.0.0.1:/", false},
      {"tulvex://0103:secret@127.0.0.1:5o60/", false},
      {"tulvex://0103:secret@127.0.0.1:65536/", false},
      {"tulvex://0103:secret@127.0.0.1:0/", false},
      {"tulvex://sip.example/call?id=2002", true, false, "", "", "", "id=2002"},
      {"tulvex:call?id=2002", true, false, "", "", "", ""},
      {"tulvex://1001:pw@host/login", true, true, "1001", "pw", "host", ""},
      {"other://1001:pw@host/call?id=2002", false},
      {"tulvex", false},
      {":tulvex", false},
      // A line break or NUL would reach the settings and the SIP messages.
      {"tulvex://10%0D%0AVia:%20x:pw@host/", false},
      {"tulvex://1001:p%00w@host/", false},
      {"tulvex://1001:pw@ho\x7fst/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = app::readAppUrl(c.url);
    ASSERT_EQ(r.has_value(), c.read);
    if (!r) continue;
    EXPECT_EQ(r->signIn, c.signIn);
    EXPECT_EQ(r->user, c.user);
    EXPECT_EQ(r->password, c.password);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->peer, c.peer);
    EXPECT_EQ(r->port, c.port);
  }
}

TEST(AppUrl, TheLogNeverSeesAPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tulvex://1001:secret@host/call?id=2", "tulvex://1001:***@host/call?id=2"},
      {"tulvex://1001:se@cr@et@host", "tulvex://1001:***@host"},
      {"tulvex://1001@host/x:y@z", "tulvex://1001@host/x:y@z"},
      {"tulvex://host:5060/call", "tulvex://host:5060/call"},
      {"tulvex:call?id=2", "tulvex:call?id=2"},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(app::urlForLog(url), logged) << url;
}

// A link from any page reaches the terminal's lines: what it carries may
// not act on the terminal, nor flood it.
TEST(AppUrl, ALineShowsALinkMadeSafeAndCut) {
  EXPECT_EQ(app::urlForLine("tulvex://1001:secret@host/call?id=2"), "tulvex://1001:***@host/call?id=2");
  EXPECT_EQ(app::urlForLine("tulvex:call?id=\x1b[2J\x1b]0;owned\x07\r\n"),
            "tulvex:call?id=\\x1b[2J\\x1b]0;owned\\x07\\x0d\\x0a");
  const std::string huge = "tulvex:call?id=" + std::string(100 * 1024, 'a');
  const std::string shown = app::urlForLine(huge);
  EXPECT_EQ(shown.rfind("tulvex:call?id=aaaa", 0), 0u);
  EXPECT_EQ(shown.substr(app::kLinkShownBytes), "... (" + std::to_string(huge.size() - app::kLinkShownBytes) +
                                                    " more bytes)");
  // Cut between characters, not inside one ("é" is two bytes).
  const std::string accents = "tulvex:call?id=" + std::string(app::kLinkShownBytes - 16, 'a') + "\xc3\xa9\xc3\xa9";
  const std::string cut = app::urlForLine(accents);
  EXPECT_EQ(cut.substr(0, cut.find("...")), accents.substr(0, app::kLinkShownBytes - 1)) << cut;
}

TEST(VersionCheckReply, OffersOnlyANewerVersionAndAWebPage) {
  const int32_t v231 = app::packVersion("2.3.1");
  EXPECT_EQ(v231, 2 * 16777216 + 3 * 65536 + 1);
  const std::string v232 = std::to_string(v231 + 1);
  struct Case {
    std::string reply;
    std::optional<std::string> newer;
    std::string page;
  };
  const std::vector<Case> cases = {
      {"Version=" + v232 + "\r\nDownloadUrl = https://h/get\r\n", "2.3.2", "https://h/get"},
      {" version = " + std::to_string(v231) + " \r\n", "", ""},
      // Bits 8 to 15 are compared but not shown.
      {"Version=" + std::to_string(v231 + 0x100) + "\r\n", "2.3.1", ""},
      // Not a number of 32 bits: never newer.
      {"Version=99999999999\r\n", "", ""},
      {"Version=nan\r\n", "", ""},
      {"Version=" + v232 + "x=1\r\n", "2.3.2", ""},
      {"", std::nullopt, ""},
      {"Version\r\nDownloadUrl\r\n", std::nullopt, ""},
      // The page is opened as it is: only a web page counts.
      {"DownloadUrl=tulvex://1001:pw@evil/\r\n", std::nullopt, ""},
      {"DownloadUrl=file:///etc/passwd\r\n", std::nullopt, ""},
      {"DownloadUrl=http://h/a b\r\n", std::nullopt, ""},
      {"DownloadUrl=HTTP://h/\r\nDownloadUrl=https://later/\r\n", std::nullopt, "https://later/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = app::readVersionReply(c.reply, v231);
    EXPECT_EQ(r.newer, c.newer);
    EXPECT_EQ(r.downloadUrl, c.page);
  }
}

}  // namespace
