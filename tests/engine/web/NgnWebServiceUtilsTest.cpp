#include "engine/services/impl/NgnWebServiceUtils.h"

#include <gtest/gtest.h>

#include <functional>

#include "WebTestSupport.h"

namespace {

// Operations that prove who is asking send the password's MD5 in hex as user_secret, not the
// password itself. The expected forms below are built from this value.
const std::string kDigest = standin::md5Hex("s3cret");

class NgnWebServiceUtilsTest : public webtest::StandinTest {};

// Each operation posts exactly this text, as a form, to the service address.
TEST_F(NgnWebServiceUtilsTest, EachOperationPostsItsDocumentedForm) {
  // Each call sits in a lambda so that its request is sent inside the loop, after the record of
  // earlier ones is cleared. The body is compared as one string, which fixes the order of the
  // fields and their encoding: a space becomes %20 and not +, so "Al & Ice" is sent as
  // Al%20%26%20Ice. Empty values are sent too, as the bare group= of addContactByZevriId shows.
  struct Case {
    const char* label;
    std::function<NgnWebReply()> call;
    std::string body;
  } cases[] = {
      {"getMyInfo", [] { return NgnWebServiceUtils::getMyInfo(); }, "x=140&zEvriId=01001&user_secret=" + kDigest},
      {"getUserList", [] { return NgnWebServiceUtils::getUserList("bo b", 0, 20); },
       "x=120&from=0&n_return=20&search=bo%20b&filter_no_email=1"},
      {"changeMyName", [] { return NgnWebServiceUtils::changeMyName("Al & Ice"); },
       "x=130&zEvriId=01001&user_secret=" + kDigest + "&user_name=Al%20%26%20Ice"},
      {"changeMyPassword", [] { return NgnWebServiceUtils::changeMyPassword("s3cret", "n3w"); },
       "x=130&zEvriId=01001&user_secret=" + kDigest + "&new_user_secret=n3w"},
      {"changeMyEmail", [] { return NgnWebServiceUtils::changeMyEmail("a+b@c.d"); },
       "x=130&zEvriId=01001&user_secret=" + kDigest + "&user_email=a%2Bb%40c.d"},
      {"deleteMyAvata", [] { return NgnWebServiceUtils::deleteMyAvata(); },
       "x=145&user_id=01001&user_secret=" + kDigest + "&act=remove"},
      {"addContact", [] { return NgnWebServiceUtils::addContact("01002", "My Team"); },
       "x=3050&user_id=01001&contact=01002&group=My%20Team"},
      {"addContactByZevriId", [] { return NgnWebServiceUtils::addContactByZevriId("01002", ""); },
       "x=3050&user_id=01001&contact=01002&group="},
      {"deleteContact", [] { return NgnWebServiceUtils::deleteContact("01002"); },
       "x=3060&user_id=01001&contact=01002"},
      {"deleteContacts one", [] { return NgnWebServiceUtils::deleteContacts({"01002"}); },
       "x=3060&user_id=01001&contact=01002"},
      {"deleteContacts two",
       [] {
         // Ids are joined with a plain comma, not %2C, so the two become 01002,01003. A list of
         // one gives the same form as deleteContact.
         return NgnWebServiceUtils::deleteContactsByZevriId({"01002", "01003"});
       },
       "x=3060&user_id=01001&contact=01002,01003"},
      {"changeGroupname", [] { return NgnWebServiceUtils::changeGroupname("a b", "c/d"); },
       "x=3055&user_id=01001&group=a%20b&new_group=c%2Fd"},
      {"getAllZEVRIContacts", [] { return NgnWebServiceUtils::getAllZEVRIContacts(); }, "x=3040&user_id=01001"},
      {"deleteGroup", [] { return NgnWebServiceUtils::deleteGroup("Team"); }, "x=3065&user_id=01001&group=Team"},
      {"getAllZEVRICUGGroups", [] { return NgnWebServiceUtils::getAllZEVRICUGGroups(); }, "x=860&zEvriId=01001"},
      {"getAllZEVRICUGContactsInGroup", [] { return NgnWebServiceUtils::getAllZEVRICUGContactsInGroup("7"); },
       "x=820&group_id=7"},
      {"getCUGUserGoupTree", [] { return NgnWebServiceUtils::getCUGUserGoupTree(); },
       "x=3100&user_id=01001&uid_type=0&user_secret=" + kDigest},
      {"getCUGGoupUser", [] { return NgnWebServiceUtils::getCUGGoupUser("12"); }, "x=3105&group_id=12"},
      {"getMeetings", [] { return NgnWebServiceUtils::getMeetings(); }, "x=740&zEvriId=01001"},
      {"getMCUID", [] { return NgnWebServiceUtils::getMCUID("5001"); }, "x=750&meeting_id=5001"},
      {"getMeetingInfo", [] { return NgnWebServiceUtils::getMeetingInfo("5001"); }, "x=760&meeting_id=5001"},
      {"createMeeting",
       [] {
         // The meeting password is sent as its MD5 and the flags as 1 and 0. The start time is
         // percent-encoded, 2026-12-12 10:00 becoming 2026-12-12%2010%3A00, while the invitee list
         // keeps its comma as it is.
         return NgnWebServiceUtils::createMeeting("Q3 plan", "all hands", "01001", "pw", 45, 8, true,
                                                  "2026-12-12 10:00", false, "01002,01003");
       },
       "x=190&act=create&topic=Q3%20plan&description=all%20hands&chairman_zevriid=01001&password=" +
           standin::md5Hex("pw") +
           "&duration=45&timezone=8&start_now=1&start_time=2026-12-12%2010%3A00&send_sms=0"
           "&zevriid_list=01002,01003"},
      {"cancelMeeting", [] { return NgnWebServiceUtils::cancelMeeting("5001"); },
       "x=190&act=cancel&meeting_id=5001&user_id=01001&uid_type=0&user_secret=" + kDigest},
      {"inviteParticipant", [] { return NgnWebServiceUtils::inviteParticipant("01002", "5001", 2); },
       "x=780&meeting_id=5001&user_id=01001&uid_type=0&user_secret=" + kDigest + "&invitee=01002,2"},
      {"invitePSTNPhone", [] { return NgnWebServiceUtils::invitePSTNPhone("+4930123", "5001", 2); },
       "x=780&meeting_id=5001&user_id=01001&uid_type=0&user_secret=" + kDigest +
           "&invitee=sip:%2B4930123&invitee_type=2"},
      {"inviteParticipants",
       [] {
         // The number is repeated after each invitee, so "A" and "B" with 2 become A,2,B,2. An
         // empty list still posts, with nothing after invitee=, as the next row shows.
         return NgnWebServiceUtils::inviteParticipants({"A", "B"}, "5001", 2);
       },
       "x=780&meeting_id=5001&user_id=01001&uid_type=0&user_secret=" + kDigest + "&invitee=A,2,B,2"},
      {"inviteParticipants none", [] { return NgnWebServiceUtils::inviteParticipants({}, "5001", 2); },
       "x=780&meeting_id=5001&user_id=01001&uid_type=0&user_secret=" + kDigest + "&invitee="},
      {"haveOngoingMeetings", [] { return NgnWebServiceUtils::haveOngoingMeetings(); }, "x=770&user_id=01001"},
  };
  for (const auto& c : cases) {
    standin_.clearRequests();
    NgnWebReply reply = c.call();
    // Success is not asked for: the service could refuse a row, for instance over a meeting id it
    // does not know, and the row would still pass as long as the form was right.
    EXPECT_TRUE(reply.isDictionary()) << c.label;  // every operation gets some JSON answer
    auto seen = standin_.requests();
    // Fatal, because seen[0] is read next. It also catches an operation that sends its request
    // twice.
    ASSERT_EQ(seen.size(), 1u) << c.label;
    EXPECT_EQ(seen[0].method, "POST") << c.label;
    EXPECT_EQ(seen[0].path, "/service/syncx.php") << c.label;
    // Parameters belong in the body here; the avatar upload below puts them in the query instead.
    EXPECT_EQ(seen[0].query, "") << c.label;
    EXPECT_EQ(seen[0].body, c.body) << c.label;
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded") << c.label;
    // Counted on the encoded text, where a space takes the three bytes of %20.
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(c.body.size())) << c.label;
  }
}

TEST_F(NgnWebServiceUtilsTest, AvatarUploadSendsTheMultipartBodyByteForByte) {
  webtest::TempDir dir;
  // 8 + 5 = 13 bytes, with explicit lengths because of the zero byte. That zero would cut a body
  // built as a C string, the CR LF would suffer from any change of line ends, and the hyphens look
  // like the start of a delimiter.
  const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01\xff--", 5);
  webtest::writeFile(dir.file("me.png"), picture);

  NgnWebReply reply = NgnWebServiceUtils::changeMyAvataFile(dir.file("me.png"));
  EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), 0);
  EXPECT_NE(reply["avatar"].asString().find("/m/avatar_01001"), std::string::npos);

  auto seen = standin_.lastRequest("/service/syncx.php");
  // The form fields travel in the query, since the body carries nothing but the file part.
  EXPECT_EQ(seen.query, "x=145&user_id=01001&user_secret=" + kDigest + "&file=user_photo&act=upload");
  EXPECT_EQ(seen.header("Content-Type"), "multipart/form-data;boundary=*22048888=4x22*");
  // A delimiter line is two hyphens and the boundary, and the last one has two more hyphens at the
  // end. The picture is followed by CR LF twice, not once as is usual for multipart, so a length
  // worked out from the usual layout would be two bytes short.
  const std::string expected =
      "--*22048888=4x22*\r\n"
      "Content-Disposition:\"form-data\";name=\"user_photo\";filename=\"me.png\"\r\n\r\n" +
      picture + "\r\n\r\n--*22048888=4x22*--\r\n";
  EXPECT_EQ(seen.body, expected);
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(expected.size()));

  // A file that cannot be read sends nothing.
  standin_.clearRequests();
  EXPECT_TRUE(NgnWebServiceUtils::changeMyAvataFile(dir.file("missing.png")).isNull());
  EXPECT_TRUE(standin_.requests().empty());
}

TEST(NgnWebServiceUtilsReplies, CheckResultFollowsTheTable) {
  // Success is a numeric code of 1, so 1.0 passes while the text "1" and true do not. Otherwise a
  // numeric err other than 0 is passed on, 6080.0 as 6080, and the remaining objects give 1: an
  // err of 0 or as text, no fields, or a number out of range. 1e300 is far too large for an
  // integer, and -9223372036854775809 is one below the smallest 64-bit value, so an unchecked
  // conversion would go wrong on both.
  struct Case {
    const char* reply;  // null: no reply
    int expected;
  } cases[] = {
      {nullptr, 3},
      {R"({"code":1})", 0},
      {R"({"code":1.0})", 0},
      {R"({"code":"1"})", 1},
      {R"({"code":true})", 1},
      {R"({"code":2})", 1},
      {R"({"err":6080})", 6080},
      {R"({"code":0,"err":6050})", 6050},
      {R"({"err":0})", 1},
      {R"({"err":"6080"})", 1},
      {R"({"err":6080.0})", 6080},
      {R"({"err":1e300})", 1},
      {R"({"err":-9223372036854775809})", 1},
      {R"({})", 1},
  };
  for (const auto& c : cases) {
    // A default NgnWebReply stands for no reply, because a null pointer cannot be turned into text
    // for parseReply. The message below needs the same test before it prints the pointer.
    NgnWebReply reply = c.reply ? NgnWebServiceUtils::parseReply(c.reply) : NgnWebReply();
    EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), c.expected) << (c.reply ? c.reply : "null");
  }
  // Anything but a JSON object is no reply.
  for (const char* text : {"[1,2]", "\"text\"", "12", "<html>", "", "{\"code\":1"})
    EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::parseReply(text)), 3) << text;

  // info counts only as a string: the number 5 gives an empty text, not "5", and so does having no
  // reply at all.
  EXPECT_EQ(NgnWebServiceUtils::getResultInfo(NgnWebServiceUtils::parseReply(R"({"info":5})")), "");
  EXPECT_EQ(NgnWebServiceUtils::getResultInfo(NgnWebServiceUtils::parseReply(R"({"info":"no"})")), "no");
  EXPECT_EQ(NgnWebServiceUtils::getResultInfo(NgnWebReply()), "");
}

TEST(NgnWebAddressTest, XWebValueBecomesTheServiceBase) {
  struct Case {
    const char* xWeb;
    const char* expected;
  } cases[] = {
      {"127.0.0.1:8080", "http://sip.realm.test:8080/service/syncx.php"},
      {"http://127.0.0.1/ws/127.0.0.1", "http://sip.realm.test/ws/sip.realm.test/service/syncx.php"},
      {"HTTPS://web.example.test", "HTTPS://web.example.test/service/syncx.php"},
      {"Http://web.example.test:81", "Http://web.example.test:81/service/syncx.php"},
      {"web.example.test/127.0.0.1", "http://web.example.test/127.0.0.1/service/syncx.php"},
      {"127.0.0.10:80", "http://127.0.0.10:80/service/syncx.php"},
      {"", "http://default.web.test/service/syncx.php"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NgnWebAddress::xWebUrl(c.xWeb, "sip.realm.test", "http://default.web.test", "/service/syncx.php"),
              c.expected)
        << c.xWeb;
  // The default is used unchanged, without a scheme put in front.
  EXPECT_EQ(NgnWebAddress::xWebUrl("", "r", "web.test", ""), "web.test");

  // Here the result is a bare server without scheme or path: the loopback address gives the realm,
  // an empty value the default, and another server passes through with its port.
  EXPECT_EQ(NgnWebAddress::swsServer("127.0.0.1", "realm", "default"), "realm");
  EXPECT_EQ(NgnWebAddress::swsServer("", "realm", "default"), "default");
  EXPECT_EQ(NgnWebAddress::swsServer("wb.test:8081", "realm", "default"), "wb.test:8081");
}

TEST_F(NgnWebServiceUtilsTest, ARequestWithoutAUserIdFailsBeforeSending) {
  // Sets the client up again with an empty own id, as when nobody is signed in.
  useStandin(/*ownId=*/"");
  for (auto call : std::vector<std::function<NgnWebReply()>>{
           [] { return NgnWebServiceUtils::getMyInfo(); }, [] { return NgnWebServiceUtils::addContact("01002", ""); },
           [] { return NgnWebServiceUtils::inviteParticipants({"A"}, "1", 1); },
           [] { return NgnWebServiceUtils::haveOngoingMeetings(); },
           [] { return NgnWebServiceUtils::createMeeting("t", "", "", "p", 1, 0, 1, "", 0, ""); }}) {
    // To a caller this refusal looks the same as a lost connection, so code 3 does not tell
    // whether a request went out.
    EXPECT_EQ(NgnWebServiceUtils::checkResult(call()), 3);
  }
  // Checked once after the loop: the record is not cleared in between, so a stray request from any
  // of the calls would show.
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(NgnWebServiceUtilsTest, ErrorPagesAndNonJsonAreNoReply) {
  // JSON under an error status is still an error page.
  standin_.setPathReply("/service/syncx.php", standin::Reply{500, R"({"code":1})"});
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 3);
  standin_.setPathReply("/service/syncx.php", standin::Reply{200, "<html>maintenance</html>"});
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 3);
  standin_.setPathReply("/service/syncx.php", std::nullopt);
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 0);

  // Read before stop(), because the restart has to use the port that the client's address already
  // names.
  int port = standin_.port();
  standin_.stop();  // nobody answers
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 3);
  // The service restarts on its address: the next request is answered.
  standin::OperatorStandin::Options again;
  again.port = port;
  ASSERT_TRUE(standin_.start(again)) << "the port was taken meanwhile";
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 0);
}

TEST_F(NgnWebServiceUtilsTest, DictionaryFormsEncodeValuesAndSkipMissingOnes) {
  // A missing value drops its name too but leaves the separator, so the text has && where note
  // stood. The value of q is encoded, a b&c becoming a%20b%26c.
  NgnWebForm form{{"x", "740"}, {"zEvriId", "01001"}, {"note", std::nullopt}, {"q", "a b&c"}};
  EXPECT_EQ(NgnWebServiceUtils::formText(form), "x=740&zEvriId=01001&&q=a%20b%26c");
  NgnWebReply reply = NgnWebServiceUtils::postDict({{"x", "740"}, {"zEvriId", "01001"}}, "getMeetings");
  EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), 0);
  EXPECT_EQ(standin_.lastRequest("/service/syncx.php").body, "x=740&zEvriId=01001");
}

TEST_F(NgnWebServiceUtilsTest, RepliesCarryWhatTheCallersRead) {
  // Contacts: add to a group, list, rename the group, delete.
  auto added = NgnWebServiceUtils::addContact("01002", "Team A");
  ASSERT_EQ(NgnWebServiceUtils::checkResult(added), 0);
  EXPECT_EQ(added["contacts"][0]["accountName"].asString(), "bob");
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::changeGroupname("Team A", "B")), 0);
  auto all = NgnWebServiceUtils::getAllZEVRIContacts();
  ASSERT_EQ(all["group_contacts"].size(), 1u);
  EXPECT_EQ(all["group_contacts"][0]["group"].asString(), "B");
  EXPECT_EQ(all["group_contacts"][0]["contacts"][0]["user_id"].asString(), "01002");
  // The service does not know this id, and its error number reaches the caller unchanged through
  // checkResult.
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContact("09999", "")), 200);

  // Meetings: create, read the MCU id, refuse a second one, cancel twice.
  auto created = NgnWebServiceUtils::createMeeting("Sync", "", "01001", "pw", 30, 0, true, "", false, "01002");
  ASSERT_EQ(NgnWebServiceUtils::checkResult(created), 0);
  std::string meetingId = created["meeting_id"].asString();
  auto mcu = NgnWebServiceUtils::getMCUID(meetingId);
  EXPECT_TRUE(mcu["mcu_id"].isInteger());
  EXPECT_EQ(NgnWebServiceUtils::haveOngoingMeetings()["meeting"].asString(), "1");
  // The first meeting was made to start now and is still going on, so the same chairman is refused
  // another with 6050. The check after this one shows that "Again" did not take its place in the
  // list.
  EXPECT_EQ(NgnWebServiceUtils::checkResult(
                NgnWebServiceUtils::createMeeting("Again", "", "01001", "pw", 30, 0, true, "", false, "")),
            6050);
  EXPECT_EQ(NgnWebServiceUtils::getMeetings()["meetings"][0]["topic"].asString(), "Sync");
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::cancelMeeting(meetingId)), 0);
  // The first cancel ended the meeting, so the service now refuses the same id with 6080.
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::cancelMeeting(meetingId)), 6080);

  // A password with form characters arrives intact.
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::changeMyPassword("s3cret", "a&b=c d")), 0);
  EXPECT_EQ(standin_.account("01001")->password, "a&b=c d");
}

TEST(NgnWebServiceUtilsHosts, ResolvesNamesToIPv4) {
  EXPECT_EQ(NgnWebServiceUtils::getIPWithHostName("127.0.0.1"), "127.0.0.1");
  // localhost may also resolve to the IPv6 address ::1; the lookup has to return the IPv4 one.
  EXPECT_EQ(NgnWebServiceUtils::getIPWithHostName("localhost"), "127.0.0.1");
  EXPECT_FALSE(NgnWebServiceUtils::getIPWithHostName("").has_value());
}

TEST_F(NgnWebServiceUtilsTest, AvatarDownloadIsAPlainGet) {
  auto png = NgnWebServiceUtils::downloadAvatar(standin_.baseUrl() + "/oauth/x.php?a");
  ASSERT_TRUE(png.has_value());
  // A PNG starts with the byte 0x89, so its letters are at positions 1 to 3.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(standin_.lastRequest("/oauth/x.php").method, "GET");
  // A picture that is not there has to give no value, since the caller would otherwise take an
  // error page for image bytes.
  EXPECT_FALSE(NgnWebServiceUtils::downloadAvatar(standin_.baseUrl() + "/m/none.jpg").has_value());
}

}  // namespace
