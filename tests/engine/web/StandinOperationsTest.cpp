// The operator's stand-in answers every operation the client sends as the
// service would: one table row per operation, sent the way the client sends
// it (through NgnWebServiceUtils, the login helper, the upload's multipart
// body, the plain GETs), its reply held to the shape the client reads. Then
// what must hold across operations: a meeting made by one is a group for the
// board and the documents, counted and listed for its invitees; a picture
// uploaded by one is what everybody's lists name; the search ignores case.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <cctype>
#include <functional>
#include <sstream>
#include <vector>

#include "WebTestSupport.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/OAuthHelper.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using standin::Json;

standin::Account carol() {
  standin::Account c;
  c.id = "01003";
  c.accountName = "carol";
  c.password = "pw3";
  c.name = "Carol Cooper";
  return c;
}

// What a reply must carry: "a.0.b" names the item b of the first element of
// the array a; kinds "string", "number", "array", "object".
struct Item {
  std::string path, kind;
};

std::string shapeFault(const NgnWebReply& reply, const std::vector<Item>& items) {
  std::ostringstream faults;
  for (const auto& item : items) {
    const platform::Value* v = &reply;
    std::istringstream parts(item.path);
    std::string part;
    while (v && std::getline(parts, part, '.')) {
      if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
        v = v->isArray() && std::stoul(part) < v->size() ? &(*v)[std::stoul(part)] : nullptr;
      else
        v = v->isDictionary() ? &(*v)[part] : nullptr;
    }
    bool fits = v && ((item.kind == "string" && v->isString()) || (item.kind == "number" && v->isNumber()) ||
                      (item.kind == "array" && v->isArray()) || (item.kind == "object" && v->isDictionary()));
    if (!fits) faults << " " << item.path << " is no " << item.kind << ";";
  }
  return faults.str();
}

class StandinOperationsTest : public webtest::StandinTest {
 protected:
  void SetUp() override {
    webtest::StandinTest::SetUp();
    standin_.addAccount(carol());
    standin::Account bob = webtest::bob();
    bob.name = "Bob Baker";
    standin_.addAccount(bob);
    // The company: Tulvex with Alice and Bob, Engineering below it with
    // Carol, QA below that.
    standin_.setGroupTree(Json::array({Json{
        {"group_id", 1},
        {"group_name", "Tulvex"},
        {"sub_group", Json::array({Json{{"group_id", 2},
                                        {"group_name", "Engineering"},
                                        {"sub_group", Json::array({Json{{"group_id", 3}, {"group_name", "QA"}}})}}})}}}));
    standin_.setGroupUsers("1", Json::array({Json{{"user_id", "01001"}}, Json{{"user_id", "01002"}}}));
    standin_.setGroupUsers("2", Json::array({Json{{"user_id", "01003"}}}));
    standin_.setConferenceGroup("alice", "s3cret", Json{{"Host", "127.0.0.1"}, {"Port", 5555}, {"group", "board_01001"},
                                                        {"groupPassword", "p"}});
  }

  // The client's environment as `a` signed in.
  void signIn(const standin::Account& a) {
    std::string xWeb = standin_.hostPort();
    NgnWebServiceEnvironment env;
    env.ownId = [id = a.id] { return id; };
    env.passwordDigest = [digest = standin::md5Hex(a.password)] { return digest; };
    env.webUrl = [xWeb](const std::string& path) {
      return NgnWebAddress::xWebUrl(xWeb, "127.0.0.1", "http://unused.invalid", path);
    };
    env.whiteboardHost = [xWeb] { return xWeb; };
    NgnWebServiceUtils::setEnvironment(env);
  }

  // Alice's meeting going on now, Bob invited.
  std::string meetingNow(const std::string& topic = "Sync") {
    signIn(webtest::alice());
    auto reply = NgnWebServiceUtils::createMeeting(topic, "", "01001", "pw", 3600, 0, true, "", false, "01002,0");
    EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), 0) << topic;
    return reply["meeting_id"].asString();
  }

  NgnWebReply get(const std::string& pathAndQuery, NgnURLResponse* response) {
    NgnURLRequest request;
    request.url = standin_.baseUrl() + pathAndQuery;
    NgnURLError error;
    auto body = NgnURLConnection::sendSynchronousRequest(request, response, &error);
    return body ? NgnWebServiceUtils::parseReply(*body) : NgnWebReply();
  }
};

// The attachment upload's body as the upload queue writes it.
std::string uploadBody(const std::string& fileName, const std::string& bytes) {
  const std::string b = NgnWebServiceUtils::kMultipartBoundary;
  std::string body = "--" + b + "\r\n";
  for (const char* part : {"u", "c", "h", "t"})
    body += std::string("Content-Disposition:\"form-data\";name=\"") + part + "\"\r\n\r\nvalue\r\n--" + b + "\r\n";
  body += "--" + b + "\r\n";
  body += "Content-Disposition:\"form-data\";name=\"file\";filename=\"" + fileName + "\"\r\n\r\n" + bytes;
  body += "\r\n\r\n--" + b + "--\r\n";
  return body;
}

TEST_F(StandinOperationsTest, EveryOperationAnswersInTheShapeTheClientReads) {
  webtest::TempDir dir;
  webtest::writeFile(dir.file("me.png"), "\x89PNG picture");
  const std::string meeting = meetingNow();
  struct Row {
    const char* operation;
    std::function<NgnWebReply()> call;
    std::vector<Item> items;
  } rows[] = {
      {"140 getMyInfo", [] { return NgnWebServiceUtils::getMyInfo(); },
       {{"accountName", "string"}, {"user_name", "string"}, {"user_email", "string"}, {"avatar", "string"}}},
      {"120 getUserList", [] { return NgnWebServiceUtils::getUserList("bob", 0, 20); },
       {{"contacts.0.user_id", "string"},
        {"contacts.0.accountName", "string"},
        {"contacts.0.name", "string"},
        {"contacts.0.email", "string"},
        {"contacts.0.avatar", "string"}}},
      {"130 changeMyName", [] { return NgnWebServiceUtils::changeMyName("Alice Archer"); }, {}},
      {"130 changeMyEmail", [] { return NgnWebServiceUtils::changeMyEmail("alice@example.test"); }, {}},
      {"145 changeMyAvataFile", [&] { return NgnWebServiceUtils::changeMyAvataFile(dir.file("me.png")); },
       {{"avatar", "string"}}},
      {"145 deleteMyAvata", [] { return NgnWebServiceUtils::deleteMyAvata(); }, {}},
      {"3050 addContact", [] { return NgnWebServiceUtils::addContact("01002", "Team"); },
       {{"contacts.0.user_id", "string"},
        {"contacts.0.accountName", "string"},
        {"contacts.0.name", "string"},
        {"contacts.0.email", "string"},
        {"contacts.0.avatar", "string"}}},
      {"3040 getAllZEVRIContacts", [] { return NgnWebServiceUtils::getAllZEVRIContacts(); },
       {{"group_contacts.0.group_id", "number"},
        {"group_contacts.0.group", "string"},
        {"group_contacts.0.contacts.0.user_id", "string"},
        {"group_contacts.0.contacts.0.avatar", "string"},
        {"contacts", "array"}}},
      {"3055 changeGroupname", [] { return NgnWebServiceUtils::changeGroupname("Team", "Crew"); }, {}},
      {"3060 deleteContact", [] { return NgnWebServiceUtils::deleteContact("01002"); }, {}},
      {"3065 deleteGroup", [] { return NgnWebServiceUtils::deleteGroup("Crew"); }, {}},
      {"860 getAllZEVRICUGGroups", [] { return NgnWebServiceUtils::getAllZEVRICUGGroups(); },
       {{"groups.2.group_id", "number"}, {"groups.2.group_name", "string"}}},
      {"820 getAllZEVRICUGContactsInGroup", [] { return NgnWebServiceUtils::getAllZEVRICUGContactsInGroup("2"); },
       {{"contacts.0.user_id", "string"}}},
      {"3100 getCUGUserGoupTree", [] { return NgnWebServiceUtils::getCUGUserGoupTree(); },
       {{"group.0.group_id", "number"},
        {"group.0.group_name", "string"},
        {"group.0.sub_group.0.group_name", "string"},
        {"group.0.sub_group.0.sub_group.0.group_id", "number"}}},
      {"3105 getCUGGoupUser", [] { return NgnWebServiceUtils::getCUGGoupUser("1"); },
       {{"group_users.1.user_id", "string"},
        {"group_users.1.user_name", "string"},
        {"group_users.1.user_email", "string"},
        {"group_users.1.accountName", "string"},
        {"group_users.1.age", "string"},
        {"group_users.1.avatar", "string"},
        {"group_users.1.city", "string"},
        {"group_users.1.country", "string"},
        {"group_users.1.dob", "string"},
        {"group_users.1.email", "string"},
        {"group_users.1.gender", "number"},
        {"group_users.1.name", "string"},
        {"group_users.1.role_id", "string"},
        {"group_users.1.state", "string"}}},
      {"740 getMeetings", [] { return NgnWebServiceUtils::getMeetings(); },
       {{"meetings.0.meeting_id", "string"},
        {"meetings.0.mcu_id", "number"},
        {"meetings.0.topic", "string"},
        {"meetings.0.meeting_status", "string"},
        {"meetings.0.start_time", "string"},
        {"meetings.0.duration", "number"},
        {"meetings.0.password", "string"},
        {"meetings.0.participants.0.id", "string"},
        {"meetings.0.participants.0.name", "string"}}},
      {"750 getMCUID", [&] { return NgnWebServiceUtils::getMCUID(meeting); },
       {{"mcu_id", "number"}, {"meeting_status", "string"}}},
      {"760 getMeetingInfo", [&] { return NgnWebServiceUtils::getMeetingInfo(meeting); },
       {{"meeting.topic", "string"},
        {"meeting.duration", "number"},
        {"meeting.start_time", "string"},
        {"meeting.participants.0.id", "string"},
        {"meeting.participants.0.name", "string"}}},
      {"770 haveOngoingMeetings", [] { return NgnWebServiceUtils::haveOngoingMeetings(); }, {{"meeting", "string"}}},
      {"780 inviteParticipant", [&] { return NgnWebServiceUtils::inviteParticipant("01003", meeting, 0); }, {}},
      {"780 inviteParticipants", [&] { return NgnWebServiceUtils::inviteParticipants({"01003"}, meeting, 0); }, {}},
      {"780 invitePSTNPhone", [&] { return NgnWebServiceUtils::invitePSTNPhone("+4930123", meeting, 0); }, {}},
      {"190 cancel", [&] { return NgnWebServiceUtils::cancelMeeting(meeting); }, {}},
      {"190 create", [] {
         return NgnWebServiceUtils::createMeeting("Later", "", "01001", "", 900, 0, false, "2099-01-02 10:00", false,
                                                  "01002,0");
       },
       {{"meeting_id", "string"}}},
      {"130 changeMyPassword", [] { return NgnWebServiceUtils::changeMyPassword("s3cret", "s3cret"); }, {}},
  };
  for (const auto& row : rows) {
    signIn(webtest::alice());
    NgnWebReply reply = row.call();
    EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), 0) << row.operation << ": " << reply.debugDescription();
    EXPECT_EQ(shapeFault(reply, row.items), "") << row.operation << ": " << reply.debugDescription();
  }

  // The whiteboard group service: a meeting's group, an ad-hoc
  // conference's, a user's own.
  signIn(webtest::alice());
  std::string other = meetingNow("Board");
  for (const auto& group : {NgnWebServiceUtils::requestWhiteboardMCUGroup(other),
                            NgnWebServiceUtils::requestWhiteboardConfenceGroup("conf-7"),
                            NgnWebServiceUtils::requestWBGroup("alice", "s3cret")}) {
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->size(), 4u);
  }

  // The login exchange.
  OAuthHelper oauth(standin_.baseUrl());
  ASSERT_TRUE(oauth.requireVerifyCodeImage().has_value());
  platform::Value record = oauth.auth("alice", "s3cret", standin_.verifyCode());
  EXPECT_EQ(shapeFault(record, {{"sip_svr", "string"}, {"token", "string"}, {"zevri_id", "string"}}), "");
  EXPECT_TRUE(oauth.auth("alice", "wrong", standin_.verifyCode()).isNull());
  EXPECT_EQ(oauth.lastError(), 400);

  // An attachment: uploaded, then fetched by the URL the message carries,
  // its length announced.
  NgnURLRequest up;
  up.url = standin_.baseUrl() + "/m2/x.php";
  up.method = "POST";
  up.headers = {{"Content-Type", std::string("multipart/form-data;boundary=") + NgnWebServiceUtils::kMultipartBoundary}};
  up.body = uploadBody("note.m4a", std::string("\0\x01sound", 7));
  NgnURLResponse response;
  NgnURLError error;
  auto answer = NgnURLConnection::sendSynchronousRequest(up, &response, &error);
  ASSERT_TRUE(answer.has_value());
  NgnWebReply uploaded = NgnWebServiceUtils::parseReply(*answer);
  EXPECT_EQ(uploaded["i"].asString(), "Done");
  EXPECT_EQ(shapeFault(uploaded, {{"f", "string"}}), "");
  NgnURLRequest down;
  down.url = standin_.baseUrl() + "/m2/x.php?f=" + uploaded["f"].asString() + "&filename=note.m4a";
  auto bytes = NgnURLConnection::sendSynchronousRequest(down, &response, &error);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, std::string("\0\x01sound", 7));
  EXPECT_EQ(response.valueForHeader("X-Content-Length"), "7");

  // The version check: "Version" and "DownloadUrl" lines.
  NgnURLRequest version;
  version.url = standin_.baseUrl() + "/service/checkversion.php?Client=ipad";
  auto lines = NgnURLConnection::sendSynchronousRequest(version, &response, &error);
  ASSERT_TRUE(lines.has_value());
  EXPECT_NE(lines->find("Version="), std::string::npos) << *lines;
  EXPECT_NE(lines->find("DownloadUrl="), std::string::npos) << *lines;

  // A push sent through the service reaches the user's pushes.
  NgnURLRequest push = NgnWebServiceUtils::formRequest(
      "to=01002&payload=" + NgnStringUtils::urlEncodedString(R"({"aps":{"alert":{"loc-key":"tulvex_msg"}}})"),
      standin_.baseUrl() + "/push/send.php");
  auto sent = NgnURLConnection::sendSynchronousRequest(push, &response, &error);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(NgnWebServiceUtils::parseReply(*sent)["code"].asInteger(), 1);
  auto pushes = standin_.pushesSent();
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.back().first, "01002");
}

// A meeting made on the New Meeting form is a group for the board's and the
// documents' request of each of its members: the same group for all.
TEST_F(StandinOperationsTest, AMeetingMadeIsTheGroupOfItsBoardForEveryMember) {
  const std::string id = meetingNow();
  signIn(webtest::alice());
  auto alices = NgnWebServiceUtils::requestWhiteboardMCUGroup(id);
  signIn(webtest::bob());
  auto bobs = NgnWebServiceUtils::requestWhiteboardMCUGroup(id);
  ASSERT_TRUE(alices.has_value()) << "the group service knows no group of meeting " << id;
  ASSERT_TRUE(bobs.has_value());
  EXPECT_EQ(*alices, *bobs);
  EXPECT_EQ((*alices)[0].asString(), "127.0.0.1");
  EXPECT_EQ((*alices)[1].asInteger(), 5555);
  EXPECT_FALSE((*alices)[2].asString().empty());
  // Another meeting has a group of its own; a cancelled one has none.
  signIn(webtest::alice());
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::cancelMeeting(id)), 0);
  EXPECT_FALSE(NgnWebServiceUtils::requestWhiteboardMCUGroup(id).has_value());
  const std::string next = meetingNow("Next");
  auto nexts = NgnWebServiceUtils::requestWhiteboardMCUGroup(next);
  ASSERT_TRUE(nexts.has_value());
  EXPECT_NE((*nexts)[2].asString(), (*alices)[2].asString());
  // The group of an MCU that does not hold the meeting is none.
  EXPECT_FALSE(NgnWebServiceUtils::getWhiteBoardGroup("999", next).has_value());
}

// The meetings an invitee is asked to are theirs: listed, counted as going
// on (the Meetings badge), told by a push; planned ones are upcoming until
// they start, and over ones are no longer listed.
TEST_F(StandinOperationsTest, AnInviteesMeetingsAreListedAndCounted) {
  const std::string id = meetingNow();
  signIn(webtest::bob());
  EXPECT_EQ(NgnWebServiceUtils::haveOngoingMeetings()["meeting"].asString(), "1");
  auto listed = NgnWebServiceUtils::getMeetings()["meetings"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["meeting_id"].asString(), id);
  EXPECT_EQ(listed[0]["meeting_status"].asString(), "1");
  signIn(carol());
  EXPECT_EQ(NgnWebServiceUtils::haveOngoingMeetings()["meeting"].asString(), "0");

  // Invited later: counted and told at once, once however often invited.
  signIn(webtest::alice());
  standin_.clearRequests();
  size_t pushed = standin_.pushesSent().size();
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::inviteParticipants({"01003"}, id, 0)), 0);
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::inviteParticipant("1003", id, 0)), 0);
  auto pushes = standin_.pushesSent();
  ASSERT_EQ(pushes.size(), pushed + 1);
  EXPECT_EQ(pushes.back().first, "01003");
  EXPECT_EQ(pushes.back().second["aps"]["alert"]["loc-key"], "tulvex_mcc");
  // The chairman is one of the participants, first; the invitee once.
  auto participants = NgnWebServiceUtils::getMeetingInfo(id)["meeting"]["participants"];
  ASSERT_EQ(participants.size(), 3u);
  EXPECT_EQ(participants[0]["id"].asString(), "1001");
  signIn(carol());
  EXPECT_EQ(NgnWebServiceUtils::haveOngoingMeetings()["meeting"].asString(), "1");

  // Planned for later: upcoming for all, counted by none; one that ended
  // is no longer listed, nor joined.
  signIn(webtest::alice());
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::cancelMeeting(id)), 0);
  auto later = NgnWebServiceUtils::createMeeting("Later", "", "01001", "", 900, 0, false, "2099-01-02 10:00", false,
                                                 "01002,0");
  auto over = NgnWebServiceUtils::createMeeting("Over", "", "01001", "", 900, 0, false, "2001-01-02 10:00", false,
                                                "01002,0");
  ASSERT_EQ(NgnWebServiceUtils::checkResult(over), 0);
  for (const auto& who : {webtest::alice(), webtest::bob()}) {
    signIn(who);
    EXPECT_EQ(NgnWebServiceUtils::haveOngoingMeetings()["meeting"].asString(), "0") << who.name;
    auto meetings = NgnWebServiceUtils::getMeetings()["meetings"];
    ASSERT_EQ(meetings.size(), 1u) << who.name;
    EXPECT_EQ(meetings[0]["meeting_id"].asString(), later["meeting_id"].asString());
    EXPECT_EQ(meetings[0]["meeting_status"].asString(), "0");
  }
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMCUID(over["meeting_id"].asString())), 6080);
  // A chairman whose meetings are planned or over can make one now.
  EXPECT_FALSE(meetingNow("Now").empty());
}

// The meeting push means "a conference now": a meeting planned for later is
// told to nobody when it is made or when someone is invited to it (their
// lists show it under Upcoming), and to everyone in it, the chairman too,
// when it begins, once; one cancelled meanwhile is told to nobody. Begun
// while an older meeting still goes on, it is the last one going on in the
// list, the one a client's pop-up shows.
TEST_F(StandinOperationsTest, APlannedMeetingIsToldWhenItBeginsAndListedLast) {
  std::tm start{};
  start.tm_year = 130;
  start.tm_mon = 0;
  start.tm_mday = 2;
  start.tm_hour = 10;
  const long long begins = timegm(&start);
  auto clock = std::make_shared<std::atomic<long long>>(begins - 3600);
  standin_.setClock([clock] { return clock->load(); });
  using Told = std::vector<std::pair<std::string, std::string>>;
  auto toldSince = [&](size_t from) {
    Told told;
    auto pushes = standin_.pushesSent();
    for (size_t i = from; i < pushes.size(); ++i)
      if (pushes[i].second["aps"]["alert"]["loc-key"] == "tulvex_mcc")
        told.emplace_back(pushes[i].first, pushes[i].second.value("meeting_id", ""));
    std::sort(told.begin(), told.end());
    return told;
  };

  signIn(webtest::alice());
  size_t before = standin_.pushesSent().size();
  auto planned = NgnWebServiceUtils::createMeeting("Planning", "", "01001", "", 900, 0, false, "2030-01-02 10:00",
                                                   false, "01002,0");
  auto dropped = NgnWebServiceUtils::createMeeting("Dropped", "", "01001", "", 900, 0, false, "2030-01-02 10:00",
                                                   false, "01002,0");
  const std::string id = planned["meeting_id"].asString(), droppedId = dropped["meeting_id"].asString();
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(droppedId.empty());
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::inviteParticipants({"01003"}, id, 0)), 0);
  EXPECT_EQ(toldSince(before), Told{}) << "told of a meeting that begins in an hour";
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::cancelMeeting(droppedId)), 0);
  for (const auto& who : {webtest::bob(), carol()}) {
    signIn(who);
    auto listed = NgnWebServiceUtils::getMeetings()["meetings"];
    ASSERT_EQ(listed.size(), 1u) << who.name;
    EXPECT_EQ(listed[0]["meeting_id"].asString(), id);
    EXPECT_EQ(listed[0]["meeting_status"].asString(), "0");
  }

  // Meanwhile Bob makes one that starts now, with Carol: she is told at once.
  signIn(webtest::bob());
  before = standin_.pushesSent().size();
  auto standup = NgnWebServiceUtils::createMeeting("Standup", "", "01002", "", 7200, 0, true, "", false, "01003,0");
  const std::string standupId = standup["meeting_id"].asString();
  ASSERT_FALSE(standupId.empty());
  EXPECT_EQ(toldSince(before), (Told{{"01003", standupId}}));

  before = standin_.pushesSent().size();
  clock->store(begins);
  const Told all{{"01001", id}, {"01002", id}, {"01003", id}};
  EXPECT_TRUE(testsupport::waitFor([&] { return toldSince(before).size() >= all.size(); }, 5s, 20ms));
  // A second look of the service's finds nothing more to tell.
  EXPECT_FALSE(testsupport::waitFor([&] { return toldSince(before).size() > all.size(); }, 1500ms, 50ms));
  EXPECT_EQ(toldSince(before), all);

  // Both go on for Carol; the one just begun is listed last.
  signIn(carol());
  auto listed = NgnWebServiceUtils::getMeetings()["meetings"];
  std::vector<std::pair<std::string, std::string>> going;
  for (size_t i = 0; i < listed.size(); ++i)
    going.emplace_back(listed[i]["meeting_id"].asString(), listed[i]["meeting_status"].asString());
  EXPECT_EQ(going, (std::vector<std::pair<std::string, std::string>>{{standupId, "1"}, {id, "1"}}));
}

// Alice's new picture is served to everybody: the directory's member list,
// the contacts and the search name it, its address gives the bytes, and the
// others are told their directory changed.
TEST_F(StandinOperationsTest, APictureUploadedIsServedToAll) {
  signIn(webtest::bob());
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContact("01001", "")), 0);
  webtest::TempDir dir;
  const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "Alice's face";
  webtest::writeFile(dir.file("face.png"), picture);
  signIn(webtest::alice());
  size_t pushed = standin_.pushesSent().size();
  NgnWebReply reply = NgnWebServiceUtils::changeMyAvataFile(dir.file("face.png"));
  ASSERT_EQ(NgnWebServiceUtils::checkResult(reply), 0);
  const std::string url = reply["avatar"].asString();

  signIn(webtest::bob());
  EXPECT_EQ(NgnWebServiceUtils::getCUGGoupUser("1")["group_users"][0]["avatar"].asString(), url);
  EXPECT_EQ(NgnWebServiceUtils::getAllZEVRIContacts()["contacts"][0]["avatar"].asString(), url);
  EXPECT_EQ(NgnWebServiceUtils::getUserList("alice", 0, 5)["contacts"][0]["avatar"].asString(), url);
  auto bytes = NgnWebServiceUtils::downloadAvatar(url);
  ASSERT_TRUE(bytes.has_value()) << url;
  EXPECT_EQ(*bytes, picture);
  auto pushes = standin_.pushesSent();
  std::vector<std::string> told;
  for (size_t i = pushed; i < pushes.size(); ++i) told.push_back(pushes[i].first);
  EXPECT_EQ(told, (std::vector<std::string>{"01002", "01003"}));

  // A second picture has a new version; removed, nobody is served one.
  signIn(webtest::alice());
  std::string second = NgnWebServiceUtils::changeMyAvataFile(dir.file("face.png"))["avatar"].asString();
  EXPECT_NE(second, url);
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::deleteMyAvata()), 0);
  EXPECT_EQ(NgnWebServiceUtils::getCUGGoupUser("1")["group_users"][0]["avatar"].asString(), "");
  EXPECT_FALSE(NgnWebServiceUtils::downloadAvatar(second).has_value());
  // An upload without a picture is refused and changes nothing.
  NgnURLRequest empty = NgnWebServiceUtils::formRequest(
      "", standin_.baseUrl() + "/service/syncx.php?x=145&user_id=01001&user_secret=" + standin::md5Hex("s3cret") +
              "&file=user_photo&act=upload");
  NgnURLResponse response;
  NgnURLError error;
  auto refused = NgnURLConnection::sendSynchronousRequest(empty, &response, &error);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::parseReply(*refused)), 0);
  EXPECT_EQ(standin_.account("01001")->avatar, "");
}

TEST_F(StandinOperationsTest, TheSearchIgnoresTheCaseOfLetters) {
  for (const char* text : {"baker", "BAKER", "Baker", "bAk", "0100", "bob"}) {
    auto found = NgnWebServiceUtils::getUserList(text, 0, 20)["contacts"];
    std::vector<std::string> names;
    for (size_t i = 0; i < found.size(); ++i) names.push_back(found[i]["name"].asString());
    EXPECT_NE(std::find(names.begin(), names.end(), "Bob Baker"), names.end()) << text;
  }
  EXPECT_EQ(NgnWebServiceUtils::getUserList("nobody", 0, 20)["contacts"].size(), 0u);
}

// Renaming a personal group onto another one keeps both groups' members.
TEST_F(StandinOperationsTest, AGroupRenamedOntoAnotherKeepsAllMembers) {
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContact("01002", "A")), 0);
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContact("01003", "B")), 0);
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::changeGroupname("A", "B")), 0);
  auto groups = NgnWebServiceUtils::getAllZEVRIContacts()["group_contacts"];
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["contacts"].size(), 2u);
}

}  // namespace
