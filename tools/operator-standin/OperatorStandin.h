// A local stand-in for the operator's web services, for tests and for
// running the client without the operator:
//   "/service/syncx.php"        the form-encoded operations (field x)
//   "/oauth/x.php"              verify-code image (GET) and login (POST)
//   "/m2/x.php"                 attachment upload (POST), and the uploaded
//                               file again (GET with "f")
//   "/m/<name>"                 attachment download (files set by setMediaFile)
//   "/service/checkversion.php" version check
//   "/Vizero_Dovaradavu/service/requestGroupMCU.php",
//   ".../requestGroupForMCUClient.php", ".../requestConferenceGroup.php"
//                               the whiteboard group service: the groups
//                               it opened, and each meeting's group on the
//                               MCU that holds it
//   ".../syncdata.php?g=<group>"  a whiteboard group's synchronisation data
//   ".../datasync.php?dbuff=<name>" a page-data picture (setDataSyncPicture)
//   "/Vizero_Dovaradavu/temp/<name>", page data and shared PDFs: files set by
//                               setWhiteboardFile (any path)
//   "/push/listen.php"          a signed-in desktop client's pushes (POST "id"
//                               and "secret"): a stream of payloads, one JSON
//                               object a line, a blank line every 20 s
//   "/push/send.php"            sends a payload (POST "to", "payload") to
//                               the listeners of a user, as the operator's
//                               push service would; a meeting going on is
//                               pushed to the participants it invites (as
//                               is an invitation to it to the invitee), a
//                               planned one to everyone in it when it
//                               begins, a changed display name or picture
//                               to every other user (their clients then
//                               register again, which brings them the
//                               directory anew). A push for a user with no
//                               listener waits for the next one (a client
//                               reconnecting, or the stand-in started
//                               again) for a few minutes.
//
// The operations share one state: a meeting made by one is listed to its
// chairman and its invitees, counted as theirs while it goes on, and is a
// group for the board's and the documents' requests; a picture uploaded by
// one user is served at "/m/avatar_<id>.jpg" and named by every list that
// names the user (the directory's members, contacts, the search).
//
// Every request is recorded (method, path, query, headers, raw body) and can
// be read back by tests. The syncx operations sit in a table keyed by the
// operation number: `setOperation("3050", handler)` adds or replaces one,
// `setReply("750", R"({"err":6080})")` pins a fixed reply.
//
// Threads: every operation may be called from any thread; handlers run on the
// server's worker threads under one lock of the stand-in's state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::json;
// Decoded form fields (body and query together; the body wins).
using Form = std::map<std::string, std::string>;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes as received
  Form form;         // decoded fields of a form-encoded body and of the query

  std::string header(const std::string& name) const;  // "" when absent
  std::string field(const std::string& name) const;   // "" when absent
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One file received by "/m2/x.php"; served back by a GET of
// "/m2/x.php?f=<id>" with its length and name.
struct UploadedFile {
  std::string id;  // the reply's "f"
  std::string fileName;
  std::string bytes;
};

struct Account {
  std::string id;           // the user's id ("zevri_id"), e.g. "01001"
  std::string accountName;  // what the user types to sign in
  std::string password;     // clear text; the service keeps its MD5 too
  std::string name;
  std::string email;
  std::string sipServer;  // handed out at login
  std::string token;      // handed out at login; also accepted as the secret
  std::string avatar;
};

struct Meeting {
  std::string id;
  long mcuId = 0;
  std::string topic;
  std::string description;
  std::string chairman;
  std::string passwordMd5;
  std::string status = "1";  // "1" going on, "0" upcoming; see `timed`
  std::string startTime;     // seconds since 1970, decimal
  int duration = 60;         // seconds
  std::vector<std::string> participants;
  bool cancelled = false;
  // A meeting made by the create operation follows the clock: upcoming
  // before `begins`, going on for its duration from then, over after (the
  // service then lists it no more). Others keep `status` as set.
  bool timed = false;
  long long begins = 0;  // seconds since 1970
  // Everyone in it has been told that it began (a timed meeting only).
  bool beginningTold = false;
};

// What the service says of `m` at `now` (seconds since 1970): "0" upcoming,
// "1" going on, "2" over.
std::string meetingStatusAt(const Meeting& m, long long now);

class OperatorStandin {
 public:
  using Operation = std::function<Json(const RecordedRequest&, OperatorStandin&)>;

  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;          // 0: a free port
    std::string certFile;  // with keyFile: serve HTTPS
    std::string keyFile;
  };

  // Must match the client.
  static constexpr const char* kSeedPrefix = "kvd";
  static constexpr const char* kWhiteboardCross = "7d1f0c5a9e3b48d2a6c4e8f1b2d3a5c7";

  OperatorStandin();
  ~OperatorStandin();
  OperatorStandin(const OperatorStandin&) = delete;
  OperatorStandin& operator=(const OperatorStandin&) = delete;

  // Listens and serves on a thread of its own; false when it cannot listen.
  bool start(const Options& options);
  bool start() { return start(Options{}); }
  // Stops serving; hung requests are released first.
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string baseUrl() const;
  // "127.0.0.1:<port>": what the registration's X-Web and "sws" carry.
  std::string hostPort() const;

  // --- The syncx operation table ------------------------------------------
  void setOperation(const std::string& x, Operation operation);
  void setReply(const std::string& x, const std::string& json);
  // Any path: a fixed reply (status, body), or none to serve normally.
  void setPathReply(const std::string& path, std::optional<Reply> reply);
  // Any path: extra headers on every answer (none to clear).
  void setPathHeaders(const std::string& path, Headers headers);
  // Any path: hold requests unanswered until released (or stop).
  void setPathHang(const std::string& path, bool hang);
  // Any path: answer bodies go out `bytes` at a time with `pause` between
  // (a transfer a client can stop half-way); 0 bytes serves at once again.
  void setPathSlow(const std::string& path, size_t bytes, std::chrono::milliseconds pause);

  // --- Pushes to desktop clients ------------------------------------------
  // Sends `payload` (a JSON object) to every listener of `userId`; the
  // number of listeners it went to.
  int push(const std::string& userId, const Json& payload);
  int pushListeners(const std::string& userId) const;
  // Every push sent (to whom, what), oldest first, listened to or not.
  std::vector<std::pair<std::string, Json>> pushesSent() const;

  // --- Recorded requests -----------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  // The last request to `path`; an empty record when there was none.
  RecordedRequest lastRequest(const std::string& path) const;
  void clearRequests();

  // --- The service's data ----------------------------------------------------
  void addAccount(const Account& account);
  std::optional<Account> account(const std::string& id) const;
  // A user's personal contacts: group name -> contact ids ("" the default
  // group; a group may be empty), as the service holds them now.
  using PersonalContacts = std::map<std::string, std::vector<std::string>>;
  void setPersonalContacts(const std::string& userId, PersonalContacts groups);
  PersonalContacts personalContacts(const std::string& userId) const;
  // The code the verify-code image shows (compared in lower case).
  void setVerifyCode(const std::string& code);
  std::string verifyCode() const;
  void addMeeting(const Meeting& meeting);
  // The MCU that hosts the rooms of meetings created from now on (x=750's
  // "mcu_id"; 1 unless set): the user a room's call is placed to.
  void setMcuId(long mcuId);
  // The id the next meeting made gets (5000 unless set); later ones count up.
  void setNextMeetingId(long id);
  // The service's clock, seconds since 1970, that timed meetings follow
  // (the machine's unless set; a test on a virtual clock hands its own).
  // Called on the server's threads with the state lock held.
  void setClock(std::function<long long()> nowSeconds);
  long long nowSeconds() const;  // the state lock held
  std::optional<Meeting> meeting(const std::string& id) const;
  // Whiteboard groups by (mcu id, meeting id); the group object holds
  // "Host", "Port", "group", "groupPassword" and maybe "ExHost".
  void setWhiteboardGroup(const std::string& mcuId, const std::string& meetingId, Json group);
  // Whiteboard conference groups by user name.
  void setConferenceGroup(const std::string& userName, const std::string& password, Json group);
  // The synchronisation data served for a whiteboard group (GET of
  // syncUrl(group)); a board of one empty page when none was set.
  void setSyncData(const std::string& group, Json data);
  std::string syncUrl(const std::string& group) const;
  // The whiteboard server that groups the group service opens are on
  // (requestGroupMCU.php); the stand-in's own host and port 5555 unless set.
  void setWhiteboardServer(const std::string& host, int port);
  // The picture "datasync.php" serves for `name` (its "dbuff"); 404 for
  // names without one.
  void setDataSyncPicture(const std::string& name, std::string bytes);
  // A whiteboard file at `path` (page data, a "/Vizero_Dovaradavu/temp/"
  // picture, a shared PDF), served with the content type.
  void setWhiteboardFile(const std::string& path, std::string bytes, const std::string& contentType);
  // Whether group replies start with "Found host:" (they do by default).
  void setFoundHostPrefix(bool on);
  // The company directory tree (reply "group" of 3100) and its users (3105);
  // a user who is an account is served as the account is now.
  void setGroupTree(Json tree);
  void setGroupUsers(const std::string& groupId, Json users);
  // A file served at "/m/<name>", announced in "X-Content-Length" unless
  // `announceLength` is false.
  void setMediaFile(const std::string& name, std::string bytes, bool announceLength = true);
  // Files received by the upload path, oldest first.
  std::vector<UploadedFile> uploadedFiles() const;
  // Version check reply: the packed version and the download page.
  void setVersion(long packedVersion, const std::string& downloadUrl);

  // For operation handlers (called with the state lock held).
  Json& state() { return extra_; }
  std::map<std::string, Account>& accounts() { return accounts_; }
  std::map<std::string, Meeting>& meetings() { return meetings_; }
  // group name -> contact ids, per user id.
  std::map<std::string, std::map<std::string, std::vector<std::string>>>& contacts() { return contacts_; }
  // True when `secret` is the account's password MD5 or its token.
  bool secretMatches(const std::string& userId, const std::string& secret) const;
  Json contactRecord(const std::string& userId) const;

 private:
  struct Server;
  void installDefaultOperations();
  void installAccountOperations();   // StandinOperations.cpp
  void installMeetingOperations();   // StandinMeetings.cpp
  // A directory member as the service serves it: one who is an account
  // with the account's name, picture, account name and e-mail as they are now.
  Json memberRecord(const Json& stored) const;
  // Pushes to every other account that `userId`'s entry changed.
  void tellOthersOfChange(const std::string& userId);
  // Pushes the meeting to `people` (not its chairman).
  void tellOfMeeting(const Meeting& m, const std::vector<std::string>& people);
  // Pushes every timed meeting that has begun since the last look to all
  // in it, its chairman too (StandinMeetings.cpp).
  void tellOfMeetingsBegun();
  // The whiteboard group of the meeting `meetingId` on the MCU `mcuId`.
  std::optional<Json> meetingGroup(const std::string& mcuId, const std::string& meetingId) const;
  // `headers` receives the answer's extra headers.
  Reply handle(RecordedRequest& request, Headers* headers);
  // "X-Content-Length" of a media file that announces it.
  std::optional<std::string> mediaLength(const std::string& path) const;
  Reply handleSyncx(const RecordedRequest& request);
  Reply handleOAuth(const RecordedRequest& request);
  Reply handleGroupScript(const std::string& script, const RecordedRequest& request);
  struct PushListener;
  // A push no listener took, kept for the user's next one.
  struct WaitingPush {
    std::string line;
    std::chrono::steady_clock::time_point sent;
  };
  // With the state lock held.
  int pushLocked(const std::string& userId, const Json& payload);
  void keepForLater(const std::string& userId, std::string line);
  // Serves "/push/listen.php" (the answer streams until the client goes).
  void listenForPushes(const RecordedRequest& request, void* response);

  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::thread beginnings_;  // looks for meetings that begin, once a second
  int port_ = 0;
  bool tls_ = false;
  std::string host_ = "127.0.0.1";

  mutable std::mutex mutex_;
  std::condition_variable hangReleased_;
  bool stopping_ = false;
  std::map<std::string, Operation> operations_;
  std::map<std::string, Reply> pathReplies_;
  std::map<std::string, bool> hungPaths_;
  std::map<std::string, std::pair<size_t, std::chrono::milliseconds>> slowPaths_;
  std::map<std::string, Headers> pathHeaders_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, Meeting> meetings_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> contacts_;
  std::map<std::string, Json> whiteboardGroups_;  // "mcu|meeting"
  std::string whiteboardHost_;                    // empty: host_
  int whiteboardPort_ = 5555;
  std::map<std::string, std::pair<std::string, Json>> conferenceGroups_;
  std::map<std::string, Json> syncData_;
  bool foundHostPrefix_ = true;
  std::string verifyCode_ = "ab12c";
  Json groupTree_ = Json::array();
  std::map<std::string, Json> groupUsers_;
  long version_ = (1L << 24) | (2L << 16) | 3;
  std::string downloadUrl_ = "http://127.0.0.1/download";
  Json extra_ = Json::object();
  std::map<std::string, std::pair<std::string, bool>> mediaFiles_;
  std::map<std::string, std::string> dataSyncPictures_;
  std::map<std::string, Reply> whiteboardFiles_;
  long nextMeetingId_ = 5000;
  long mcuId_ = 1;
  std::function<long long()> clock_;
  long nextUpload_ = 1;
  std::vector<UploadedFile> uploads_;
  std::condition_variable pushed_;
  std::multimap<std::string, std::shared_ptr<PushListener>> pushListeners_;
  std::vector<std::pair<std::string, Json>> pushesSent_;
  std::map<std::string, std::deque<WaitingPush>> waitingPushes_;
};

// Helpers the stand-in shares with its tests.
std::string md5Hex(const std::string& bytes);
// The verify-code picture's PNG: `code` drawn so a person can read it.
std::string verifyCodePicture(const std::string& code);
std::string urlDecode(const std::string& s, bool plusIsSpace);
// The part named `part` of a multipart upload as this service's clients
// send it (`name="<part>";filename="..."`): its file name and bytes; false
// when the body has none.
bool multipartFile(const std::string& body, const std::string& part, std::string* name, std::string* bytes);
Form parseForm(const std::string& text);
std::string base64Encode(const std::string& bytes);
std::string base64Decode(const std::string& text);
// DES-CBC with PKCS#7 padding; nullopt on a bad key, vector or padding.
std::optional<std::string> desCbc(const std::string& input, const std::string& key, const std::string& iv,
                                  bool encrypt);

}  // namespace standin
