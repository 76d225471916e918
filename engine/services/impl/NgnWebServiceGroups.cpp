// The whiteboard group requests of NgnWebServiceUtils: the group service on
// the whiteboard server ("requestGroupMCU.php", "requestGroupForMCUClient.php",
// "requestConferenceGroup.php").

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "platform/Log.h"

namespace {

// Marker text that may precede the JSON object in a group reply.
const char kFoundHost[] = "Found host:";

// An empty result means that no whiteboard host is known; sendToGroupService checks for that
// before sending. The host is pasted in as it stands, so a port written after it is kept.
std::string groupScriptUrl(const char* script) {
  auto env = NgnWebServiceUtils::environment();
  std::string host = env.whiteboardHost ? env.whiteboardHost() : std::string();
  if (host.empty()) return {};
  return "http://" + host + NgnWebServiceUtils::kGroupServicePath + script;
}

// Sends a form to a group script; the reply text, or nullopt (logged) when
// there was no usable answer.
std::optional<std::string> sendToGroupService(const char* script, const std::string& text) {
  // Blocks the calling thread until the exchange has ended. A 2xx answer with an empty body still
  // returns a value, an empty string; it is up to the parser to reject it.
  std::string url = groupScriptUrl(script);
  if (url.empty()) {
    platform::log::linef("error : no whiteboard server for %s", script);
    return std::nullopt;
  }
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(NgnWebServiceUtils::formRequest(text, url), &response, &error);
  if (!body) {
    platform::log::linef("error : %s", error.description.c_str());
    return std::nullopt;
  }
  // The transport hands back a body for any HTTP status, so an error page has to be turned away
  // here before it is parsed as a group.
  if (!response.isSuccess()) {
    platform::log::linef("error : HTTP status %ld from %s", response.statusCode, script);
    return std::nullopt;
  }
  return body;
}

}  // namespace

std::optional<NgnWebServiceUtils::WhiteboardGroup> NgnWebServiceUtils::parseWhiteboardGroup(
    std::string_view replyText) {
  // The service may put "Found host:" before the object; the object alone is
  // read the same way.
  if (auto at = replyText.find(kFoundHost); at != std::string_view::npos)
    replyText.remove_prefix(at + sizeof(kFoundHost) - 1);
  // Everything up to and including the marker is gone by now. The array's size counts its closing
  // zero byte, hence the minus one: 12 - 1 = 11 characters for the marker itself.
  NgnWebReply dic = parseReply(replyText);
  platform::log::linef("dic: %zu items", dic.size());  // it holds the group's password
  if (!dic.isDictionary()) return std::nullopt;
  WhiteboardGroup group;
  // The group is a list read by position: Host, Port, group and groupPassword at 0 to 3. Changing
  // this order changes what callers find at each index.
  for (const char* key : {"Host", "Port", "group", "groupPassword"}) {
    const auto& v = dic[key];
    if (v.isNull()) return std::nullopt;  // a group needs all four
    group.push_back(v);
  }
  const auto& exHost = dic["ExHost"];
  platform::log::linef("ExHost ExHost = %s", exHost.debugDescription().c_str());
  // The optional fifth item, at index 4. Callers have to check the size, which is 4 or 5.
  if (!exHost.isNull()) group.push_back(exHost);
  return group;
}

std::optional<NgnWebServiceUtils::WhiteboardGroup> NgnWebServiceUtils::getWhiteBoardGroup(
    const std::string& mcuId, const std::string& meetingId) {
  // The ids are encoded because they may hold characters that would split the form; the cross
  // value is a fixed text and goes in as it is.
  std::string text = "cross=" + std::string(kWhiteboardCross) +
                     "&meeting_id=" + NgnStringUtils::urlEncodedString(meetingId) +
                     "&mcu_id=" + NgnStringUtils::urlEncodedString(mcuId);
  platform::log::linef("-------post = %s------", text.c_str());
  auto reply = sendToGroupService("requestGroupForMCUClient.php", text);
  if (!reply) return std::nullopt;
  platform::log::linef("getWhiteBoardGroup : %zu bytes", reply->size());
  return parseWhiteboardGroup(*reply);
}

std::optional<NgnWebServiceUtils::WhiteboardGroup> NgnWebServiceUtils::requestWhiteboardMCUGroup(
    const std::string& meetingId) {
  // Two requests in a row: the web service names the meeting's mcu_id, then the whiteboard server
  // is asked for the group of that pair. A failure of the first ends the call without the second.
  NgnWebReply reply = getMCUID(meetingId);
  if (checkResult(reply) != 0) return std::nullopt;
  const auto& mcu = reply["mcu_id"];
  std::string mcuId;
  // The id may arrive as a number or as text, and each form ends up as the same text: 42, 42.0 and
  // "42" all give "42". Any other kind leaves the text empty, which is refused below.
  if (mcu.isInteger())
    mcuId = std::to_string(mcu.asInteger());
  else if (mcu.isReal())
    mcuId = std::to_string(static_cast<long long>(mcu.asReal()));
  else if (const auto* s = mcu.string())
    mcuId = *s;
  if (mcuId.empty()) {
    platform::log::linef("requestWhiteboardMCUGroup: no mcu_id for meeting %s", meetingId.c_str());
    return std::nullopt;
  }
  return getWhiteBoardGroup(mcuId, meetingId);
}

std::optional<NgnWebServiceUtils::WhiteboardGroup> NgnWebServiceUtils::requestWhiteboardConfenceGroup(
    const std::string& conferenceId) {
  auto env = environment();
  // The user's own id goes out as the chairman of the group, so without one nothing is sent.
  std::string ownId = env.ownId ? env.ownId() : std::string();
  if (ownId.empty()) {
    platform::log::linef("requestWhiteboardConfenceGroup Error: no signed-in user id");
    return std::nullopt;
  }
  // Opens the group under the fixed ad-hoc mcu_id. The lookup below has to use that same id,
  // together with the same conference id, to find this group.
  std::string text = "cross=" + std::string(kWhiteboardCross) +
                     "&meeting_id=" + NgnStringUtils::urlEncodedString(conferenceId) + "&mcu_id=" + kAdHocMcuId +
                     "&chairman=" + NgnStringUtils::urlEncodedString(ownId) + "&password=" + kAdHocGroupPassword +
                     "&alive=" + kAdHocGroupAlive;
  // Whatever the opening answers, the group is asked for next.
  sendToGroupService("requestGroupMCU.php", text);
  // A failed opening is logged by sendToGroupService but not returned; the caller sees it only if
  // this lookup fails as well.
  return getWhiteBoardGroup(kAdHocMcuId, conferenceId);
}

std::optional<std::string> NgnWebServiceUtils::openConferenceGroup(const std::string& userName,
                                                                  const std::string& password) {
  // Returns the reply text unparsed; requestWBGroup is the variant that reads it as a group.
  std::string text = "cross=" + std::string(kWhiteboardCross) +
                     "&username=" + NgnStringUtils::urlEncodedString(userName) +
                     "&password=" + NgnStringUtils::urlEncodedString(password);
  return sendToGroupService("requestConferenceGroup.php", text);
}

std::optional<NgnWebServiceUtils::WhiteboardGroup> NgnWebServiceUtils::requestWBGroup(const std::string& userName,
                                                                                      const std::string& password) {
  // One exchange is enough here: the answer to the opening already carries the group, so no lookup
  // follows.
  auto reply = openConferenceGroup(userName, password);
  if (!reply) return std::nullopt;
  return parseWhiteboardGroup(*reply);
}
