// The client of the operator's web service ("/service/syncx.php") and of the
// whiteboard group service. Every operation builds one form-encoded request
// ("x=<operation>&name=value..."), sends it synchronously through
// NgnURLConnection and returns the reply as a dictionary value, or a null
// value when there was no usable reply (no answer, an HTTP status other than
// 2xx, or a body that is not a JSON object). checkResult turns any reply into
// 0 for success, the service's error number, 1, or 3 for no reply.
//
// Every form value is URL-encoded (the structure of list values - the commas
// between ids and roles, the "sip:" prefix - stays as written). A request that
// needs the signed-in user's id fails before sending when there is none.
//
// Threads: stateless; any thread. Every operation blocks its caller for the
// whole exchange (two or three for the whiteboard groups), so call them off
// the main thread and return to it with the reply.
// Ownership: NgnWebServiceUtils is not instantiated; the environment and
// addresses are values; an asynchronous post returns the connection to its
// caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Value.h"

// A parsed reply: a dictionary, or null for no usable reply.
using NgnWebReply = platform::Value;
// Name and value pairs in the order they are sent; a missing or empty value
// sends nothing but its separator.
using NgnWebForm = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Where the web-service client takes the values it does not own. The engine
// installs providers reading the signed-in identity, the settings and the
// registration answer; tests install their own.
struct NgnWebServiceEnvironment {
  std::function<std::string()> ownId;           // the signed-in user's id
  std::function<std::string()> passwordDigest;  // setting "IDENTITY_PASSWORD_MD5"
  // The web base address followed by `path` (the registration's X-Web value,
  // else the default of "NETWORK_WEBSERVER"); see NgnWebAddress.
  std::function<std::string(const std::string& path)> webUrl;
  // The whiteboard server host (the registration's "sws" tag, else a default).
  std::function<std::string()> whiteboardHost;
};

// Web base addresses from the registration answer.
class NgnWebAddress {
 public:
  // The whiteboard host when the registration names none.
  static constexpr const char* kDefaultWhiteboardHost = "wb.vantrelmore.com";

  // Where the last registration answer's X-Web value and "sws" tag are read;
  // the SIP service installs these. Without them both read "" and the
  // defaults apply. Any thread.
  static void setRegistrationSource(std::function<std::string()> xWeb, std::function<std::string()> sws);
  static std::string registrationXWeb();
  static std::string registrationSws();

  // The base for `path`: with an empty X-Web value the default web server
  // unchanged; otherwise the X-Web value with "http://" put in front unless it
  // has a scheme ("http://" or "https://", any case), and, when its host is
  // exactly "127.0.0.1", every "127.0.0.1" replaced by `realm`. `path` is
  // appended.
  static std::string xWebUrl(const std::string& xWeb, const std::string& realm, const std::string& defaultWebServer,
                             const std::string& path);
  // The whiteboard host: `sws`, or `realm` when it is "127.0.0.1", or
  // `defaultHost` when it is empty.
  static std::string swsServer(const std::string& sws, const std::string& realm, const std::string& defaultHost);
  // The host of an absolute URL ("" when there is none).
  static std::string hostOf(const std::string& url);
};

class NgnWebServiceUtils {
 public:
  // Replaces the environment (tests, tools); resetEnvironment goes back to
  // the engine's.
  static void setEnvironment(NgnWebServiceEnvironment environment);
  static void resetEnvironment();
  static NgnWebServiceEnvironment environment();
  // The running engine's: NgnEngine::zevriID, the settings
  // "IDENTITY_PASSWORD_MD5" and "NETWORK_REALM", the global default of
  // "NETWORK_WEBSERVER", and NgnWebAddress's registration source.
  static NgnWebServiceEnvironment engineEnvironment();
  // The service address: webUrl("/service/syncx.php").
  static std::string serviceUrl();

  // --- Reading replies -------------------------------------------------
  // 3 for a null reply; 0 when "code" is the number 1; else "err" when it is
  // a number (0 counts as 1); else 1. A "code" given as text never succeeds.
  static int checkResult(const NgnWebReply& reply);
  // The reply's "info" when it is text, else "".
  static std::string getResultInfo(const NgnWebReply& reply);
  // A JSON object as a dictionary value; null for anything else.
  static NgnWebReply parseReply(std::string_view bytes);

  // --- Posting forms ------------------------------------------------------
  // Posts `text` as the form body to the service address (or `url`); `label`
  // only names the request in the log.
  static NgnWebReply postString(const std::string& text, const std::string& label);
  static NgnWebReply postString(const std::string& text, const std::string& url, const std::string& label);
  // As above, handing back the response and the transport error; a non-2xx
  // status gives a null reply with a kBadServerResponse-style error.
  static NgnWebReply postString(const std::string& text, const std::string& url, NgnURLResponse* response,
                                NgnURLError* error, const std::string& label);
  static NgnWebReply postDict(const NgnWebForm& form, const std::string& label);
  static NgnWebReply postDict(const NgnWebForm& form, const std::string& url, const std::string& label);
  // Builds "name=value&..." with URL-encoded values.
  static std::string formText(const NgnWebForm& form);
  // The request every form post sends (POST, "Content-Length",
  // "Content-Type: application/x-www-form-urlencoded").
  static NgnURLRequest formRequest(const std::string& text, const std::string& url);

  // Asynchronous forms: start the exchange with `delegate` and return the
  // connection at once.
  static std::shared_ptr<NgnURLConnection> asynPostString(const std::string& text, NgnURLConnectionDelegate* delegate);
  static std::shared_ptr<NgnURLConnection> asynPostString(const std::string& text, const std::string& url,
                                                          NgnURLConnectionDelegate* delegate);
  static std::shared_ptr<NgnURLConnection> asynPostDict(const NgnWebForm& form, NgnURLConnectionDelegate* delegate);
  static std::shared_ptr<NgnURLConnection> asynPostDict(const NgnWebForm& form, const std::string& url,
                                                        NgnURLConnectionDelegate* delegate);

  // A plain GET; the body for a 2xx answer, else nullopt.
  static std::optional<NgnBytes> downloadAvatar(const std::string& url);
  // The first IPv4 address of `host` in dotted form; nullopt when it does
  // not resolve.
  static std::optional<std::string> getIPWithHostName(const std::string& host);

  // --- Account --------------------------------------------------------------
  static NgnWebReply getMyInfo();                                                  // 140
  static NgnWebReply getUserList(const std::string& search, int from, int count);  // 120
  static NgnWebReply changeMyName(const std::string& name);                        // 130
  static NgnWebReply changeMyPassword(const std::string& oldPassword,
                                      const std::string& newPassword);  // 130
  static NgnWebReply changeMyEmail(const std::string& email);           // 130
  // Multipart upload of the picture at `filePath` (145, act=upload).
  static NgnWebReply changeMyAvataFile(const std::string& filePath);
  static std::shared_ptr<NgnURLConnection> changeMyAvataFileAsyn(const std::string& filePath,
                                                                 NgnURLConnectionDelegate* delegate);
  static NgnWebReply deleteMyAvata();  // 145, act=remove
  // The multipart body of changeMyAvataFile (exposed for tests).
  static NgnBytes avatarMultipartBody(const std::string& fileName, const NgnBytes& fileBytes);
  static constexpr const char* kMultipartBoundary = "*22048888=4x22*";

  // --- Personal contacts ----------------------------------------------------
  static NgnWebReply addContactByZevriId(const std::string& contactId,
                                         const std::string& group);  // 3050
  static NgnWebReply addContact(const std::string& contactId, const std::string& group);
  static NgnWebReply deleteContactByZevriId(const std::string& contactId);  // 3060
  static NgnWebReply deleteContact(const std::string& contactId);
  static NgnWebReply deleteContactsByZevriId(const std::vector<std::string>& contactIds);
  static NgnWebReply deleteContacts(const std::vector<std::string>& contactIds);
  static NgnWebReply changeGroupname(const std::string& group, const std::string& newGroup);  // 3055
  static NgnWebReply getAllZEVRIContacts();                                                   // 3040
  static NgnWebReply deleteGroup(const std::string& group);                                   // 3065

  // --- Company directory ----------------------------------------------------
  static NgnWebReply getAllZEVRICUGGroups();                                     // 860
  static NgnWebReply getAllZEVRICUGContactsInGroup(const std::string& groupId);  // 820
  static NgnWebReply getCUGUserGoupTree();                                       // 3100
  static NgnWebReply getCUGGoupUser(const std::string& groupId);                 // 3105

  // --- Meetings -------------------------------------------------------------
  // The reply with at most kMaxListedMeetings ongoing ("1") and as many
  // upcoming ("0") meetings in "meetings", the soonest to start of each,
  // in the reply's order; past ones are left out, and how many of each
  // status the bound left out is in "left_out" ("ongoing", "upcoming") when
  // any was (parseMeetingList).
  static NgnWebReply getMeetings();  // 740
  static NgnWebReply parseMeetingList(std::string_view bytes);
  static constexpr size_t kMaxListedMeetings = 200;
  static NgnWebReply getMCUID(const std::string& meetingId);        // 750
  static NgnWebReply getMeetingInfo(const std::string& meetingId);  // 760
  // 190, act=create. `invitedIds` is a comma-separated list of user ids.
  static NgnWebReply createMeeting(const std::string& topic, const std::string& description,
                                   const std::string& chairmanId, const std::string& password, int duration,
                                   int timezone, bool startNow, const std::string& startTime, bool sendSMS,
                                   const std::string& invitedIds);
  // As above; with no reply, `error` tells why: whether the request could
  // have reached the service (a time-out, a lost connection, an unreadable
  // answer) or not (no address, no chairman, host not found or refused).
  static NgnWebReply createMeeting(const std::string& topic, const std::string& description,
                                   const std::string& chairmanId, const std::string& password, int duration,
                                   int timezone, bool startNow, const std::string& startTime, bool sendSMS,
                                   const std::string& invitedIds, NgnURLError* error);
  static NgnWebReply cancelMeeting(const std::string& meetingId);  // 190, act=cancel
  static NgnWebReply inviteParticipant(const std::string& participantId, const std::string& meetingId,
                                       int role);  // 780
  static NgnWebReply invitePSTNPhone(const std::string& phoneNumber, const std::string& meetingId,
                                     int role);  // 780
  static NgnWebReply inviteParticipants(const std::vector<std::string>& participantIds, const std::string& meetingId,
                                        int role);  // 780
  static NgnWebReply haveOngoingMeetings();         // 770

  // --- Whiteboard groups ------------------------------------------------------
  // A group is Host, Port, group, groupPassword and, when the service gives
  // one, ExHost; nullopt means no group.
  using WhiteboardGroup = platform::Array;
  static std::optional<WhiteboardGroup> requestWhiteboardMCUGroup(const std::string& meetingId);
  static std::optional<WhiteboardGroup> requestWhiteboardConfenceGroup(const std::string& conferenceId);
  static std::optional<WhiteboardGroup> getWhiteBoardGroup(const std::string& mcuId, const std::string& meetingId);
  static std::optional<WhiteboardGroup> requestWBGroup(const std::string& userName, const std::string& password);
  // The group service's raw reply to opening a conference group for the
  // user (form values URL-encoded); nullopt when there was no usable answer.
  static std::optional<std::string> openConferenceGroup(const std::string& userName, const std::string& password);
  // The group in a reply text, with or without the "Found host:" prefix.
  static std::optional<WhiteboardGroup> parseWhiteboardGroup(std::string_view replyText);
  // What the group service expects from its clients in "cross".
  static constexpr const char* kWhiteboardCross = "7d1f0c5a9e3b48d2a6c4e8f1b2d3a5c7";
  static constexpr const char* kAdHocMcuId = "118";
  static constexpr const char* kAdHocGroupPassword = "846";
  static constexpr const char* kAdHocGroupAlive = "120";
  static constexpr const char* kGroupServicePath = "/Vizero_Dovaradavu/service/";
};
