/*
 * Turns web-service operations into form posts and their JSON answers into platform values. A
 * typical call fetches the user's id and password digest from the environment, builds the form
 * text, posts it to the service address and parses the body of a 2xx answer; a null reply stands
 * for failure at any of these steps. The environment is a replaceable set of callbacks, shared by
 * the whole process and guarded by a mutex, with the running engine behind it when none was set.
 * Meeting lists take their own path, filtered while they are being parsed, and avatar uploads
 * build their requests by hand.
 */
#include "engine/services/impl/NgnWebServiceUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/services/impl/NgnJson.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "platform/Log.h"

namespace {

// Guards gEnvironment. While that is empty, environment() builds one from the engine.
std::mutex gEnvironmentMutex;
std::optional<NgnWebServiceEnvironment> gEnvironment;

const char kServicePath[] = "/service/syncx.php";

// Copies a parsed tree depth first, one level of recursion for each level of nesting.
platform::Value fromJson(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      platform::Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = fromJson(it.value());
      return d;
    }
    case nlohmann::json::value_t::array: {
      platform::Array a;
      for (const auto& e : j) a.push_back(fromJson(e));
      return a;
    }
    case nlohmann::json::value_t::string:
      return j.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return j.get<bool>();
    // Signed and unsigned integers are kept apart so that a value above the signed 64-bit range,
    // such as 18446744073709551615, does not turn negative.
    case nlohmann::json::value_t::number_integer:
      return static_cast<long long>(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<unsigned long long>(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return j.get<double>();
    // Reached by JSON null, and by the kinds that stand for no JSON text value.
    default:
      return nullptr;
  }
}

// The form text of one operation: "x=<op>" and its pairs, values encoded.
class Form {
 public:
  explicit Form(std::string_view op) : text_("x=") { text_ += op; }
  // Only the value is encoded; names go in as written, so they have to be plain form names.
  // Returning the form lets calls be chained.
  Form& add(std::string_view name, std::string_view value) {
    return raw(name, NgnStringUtils::urlEncodedString(std::string(value)));
  }
  Form& add(std::string_view name, long long value) { return raw(name, std::to_string(value)); }
  // A value written as given: fixed texts, or already encoded pieces.
  Form& raw(std::string_view name, std::string_view value) {
    text_ += '&';
    text_ += name;
    text_ += '=';
    text_ += value;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Items encoded one by one and joined with commas.
std::string encodedList(const std::vector<std::string>& items) {
  // The commas between items are written after encoding, so the result has to be added with
  // Form::raw; Form::add would encode the items a second time. An empty list gives an empty text.
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += NgnStringUtils::urlEncodedString(items[i]);
  }
  return out;
}

std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  // Without this an empty text would depend on how getline treats an empty stream; here it plainly
  // means no items.
  if (s.empty()) return out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, ',')) out.push_back(item);
  // getline reports no item after a final comma, so it is added here: "a,b," gives "a", "b" and
  // "", just as "a,,b" keeps its empty middle item.
  if (s.back() == ',') out.emplace_back();
  return out;
}

// The signed-in user's id, or nullopt (logged) when there is none.
std::optional<std::string> ownIdFor(const std::string& label) {
  // The id callback itself may be unset, which counts the same as nobody being signed in. The
  // label serves the log only.
  auto env = NgnWebServiceUtils::environment();
  std::string id = env.ownId ? env.ownId() : std::string();
  if (id.empty()) {
    platform::log::linef("%s Error: no signed-in user id; request not sent", label.c_str());
    return std::nullopt;
  }
  return id;
}

// An absent digest gives an empty string and does not stop the request, unlike a missing id in
// ownIdFor.
std::string passwordDigest() {
  auto env = NgnWebServiceUtils::environment();
  return env.passwordDigest ? env.passwordDigest() : std::string();
}

// Escapes what would end the quoted file name of a part header.
std::string quotedFileName(const std::string& name) {
  // A raw quote would close the file name early, and a raw line break would end the header line:
  // a"b.png is written as a%22b.png.
  std::string out;
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// Reads the whole file into memory. An empty file gives an empty value, whereas a file that cannot
// be opened gives nullopt.
std::optional<NgnBytes> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  NgnBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// "/tmp/a.png" gives "a.png"; a path without a slash is already a name and comes back whole.
std::string lastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sends to the default service address and blocks until the answer is in.
NgnWebReply post(const Form& form, const std::string& label) {
  return NgnWebServiceUtils::postString(form.text(), label);
}

}  // namespace

// ---------------------------------------------------------------------------
// Addresses

std::string NgnWebAddress::hostOf(const std::string& url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last "@" counts, so one inside the user part does not end up in the host.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 host is taken out before the port is cut, because its own colons would end it
  // early: "[fd00::1]:80" gives "fd00::1". Without a closing bracket there is no host.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

std::string NgnWebAddress::xWebUrl(const std::string& xWeb, const std::string& realm,
                                   const std::string& defaultWebServer, const std::string& path) {
  std::string base;
  if (xWeb.empty()) {
    base = defaultWebServer;
  } else {
    base = xWeb;
    // The lower-case copy serves the scheme test only; the address keeps its own spelling.
    std::string lower;
    for (char c : base) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) base = "http://" + base;
    if (hostOf(base) == "127.0.0.1") {
      std::string replaced;
      // Replaces every occurrence, not just the host. The search moves through the old text, 9
      // characters past each hit, so a realm that itself contains the address cannot make it loop.
      size_t pos = 0;
      for (size_t hit; (hit = base.find("127.0.0.1", pos)) != std::string::npos; pos = hit + 9)
        replaced += base.substr(pos, hit - pos) + realm;
      base = replaced + base.substr(pos);
    }
  }
  return base + path;
}

std::string NgnWebAddress::swsServer(const std::string& sws, const std::string& realm, const std::string& defaultHost) {
  // The two null texts count as no address, just like an empty one.
  if (sws.empty() || sws == "(null)" || sws == "<null>") return defaultHost;
  // Only the bare loopback address is replaced by the realm; anything else is passed through
  // unchanged.
  if (sws == "127.0.0.1") return realm;
  return sws;
}

// ---------------------------------------------------------------------------
// Environment

void NgnWebServiceUtils::setEnvironment(NgnWebServiceEnvironment environment) {
  // Takes effect for calls that fetch the environment afterwards; one that already holds its copy
  // finishes with the old callbacks.
  std::lock_guard<std::mutex> lock(gEnvironmentMutex);
  gEnvironment = std::move(environment);
}

void NgnWebServiceUtils::resetEnvironment() {
  std::lock_guard<std::mutex> lock(gEnvironmentMutex);
  gEnvironment.reset();
}

NgnWebServiceEnvironment NgnWebServiceUtils::environment() {
  {
    std::lock_guard<std::mutex> lock(gEnvironmentMutex);
    // Hands out a copy, so the callbacks run without the lock and may themselves set or reset the
    // environment.
    if (gEnvironment) return *gEnvironment;
  }
  // Called after the inner scope has released the lock, so work in the engine never happens under
  // it.
  return engineEnvironment();
}

std::string NgnWebServiceUtils::serviceUrl() {
  // An empty result means no address is configured; the synchronous posts log that and send
  // nothing.
  auto env = environment();
  return env.webUrl ? env.webUrl(kServicePath) : std::string();
}

// ---------------------------------------------------------------------------
// Replies

int NgnWebServiceUtils::checkResult(const NgnWebReply& reply) {
  // 0 is success and anything else a failure: 3 for a reply that is no dictionary, the service's
  // own err number where there is a usable one, and 1 otherwise. So {"code":1} gives 0,
  // {"code":0,"err":-5} gives -5 and {"code":0} gives 1.
  if (!reply.isDictionary()) return 3;
  const auto& code = reply["code"];
  if ((code.isInteger() || code.isReal()) && code.asReal() == 1.0) return 0;
  const auto& err = reply["err"];
  if (err.isInteger() || err.isReal()) {
    // The range is checked on a double before the cast, because converting a value that int cannot
    // hold is undefined. The negated test catches NaN too, as it fails both comparisons.
    double v = err.isInteger() ? static_cast<double>(err.asInteger()) : err.asReal();
    // A number no error code can be still says "failed".
    if (!(v >= INT_MIN && v <= INT_MAX)) return 1;
    auto n = static_cast<int>(v);
    // The code already said that the call failed, so an err of 0 must not come back as success. A
    // fraction such as 0.5 is cut to 0 and lands here as well.
    return n == 0 ? 1 : n;
  }
  return 1;
}

std::string NgnWebServiceUtils::getResultInfo(const NgnWebReply& reply) {
  // An info that is not a string reads as no text.
  const auto* info = reply["info"].string();
  return info ? *info : std::string();
}

NgnWebReply NgnWebServiceUtils::parseReply(std::string_view bytes) {
  auto j = NgnJson::parse(bytes);
  // Text that is no JSON, and JSON whose top level is not an object, both become a null reply.
  if (j.is_discarded() || !j.is_object()) return nullptr;
  return fromJson(j);
}

// ---------------------------------------------------------------------------
// Posting

NgnURLRequest NgnWebServiceUtils::formRequest(const std::string& text, const std::string& url) {
  // The text has to be encoded already, as Form and formText leave it. Time-outs and the reply
  // size limit stay at the request's defaults.
  NgnURLRequest request;
  request.url = url;
  request.method = "POST";
  request.body = text;
  request.carriesCredentials = true;  // the forms carry the user's id and password digest
  request.setValue("Content-Length", std::to_string(text.size()));
  request.setValue("Content-Type", "application/x-www-form-urlencoded");
  return request;
}

NgnWebReply NgnWebServiceUtils::postString(const std::string& text, const std::string& label) {
  return postString(text, serviceUrl(), label);
}

namespace {

// The body of a 2xx answer to the form `text` at `url`; none (logged under
// `label`) for anything else.
std::optional<NgnBytes> postForBody(const std::string& text, const std::string& url, const std::string& label) {
  // The body may still be unreadable as JSON; parsing is left to the caller, which lets
  // getMeetings use a parser of its own.
  if (url.empty()) {
    platform::log::linef("%s Error: no web-service address", label.c_str());
    return std::nullopt;
  }
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(NgnWebServiceUtils::formRequest(text, url), &response, &error);
  if (!body) {
    platform::log::linef("%s Error: %s", label.c_str(), error.description.c_str());
    return std::nullopt;
  }
  if (!response.isSuccess()) {
    platform::log::linef("%s Error: HTTP status %ld", label.c_str(), response.statusCode);
    return std::nullopt;
  }
  // Replies carry tokens and personal data: their size only, never the text.
  platform::log::linef("%s: reply of %zu bytes", label.c_str(), body->size());
  return body;
}

}  // namespace

NgnWebReply NgnWebServiceUtils::postString(const std::string& text, const std::string& url, const std::string& label) {
  auto body = postForBody(text, url, label);
  return body ? parseReply(*body) : NgnWebReply();
}

// For callers that need the reason for a failure. Both pointers may be null; when given, they are
// written on every path, with status 0 in the response if no exchange took place.
NgnWebReply NgnWebServiceUtils::postString(const std::string& text, const std::string& url, NgnURLResponse* response,
                                           NgnURLError* error, const std::string& label) {
  NgnURLResponse r;
  NgnURLError e;
  std::optional<NgnBytes> body;
  if (url.empty()) {
    e = NgnURLError{NgnURLError::kBadURL, "no web-service address"};
  } else {
    body = NgnURLConnection::sendSynchronousRequest(formRequest(text, url), &r, &e);
    // An HTTP failure is treated like a failed transport: its body is dropped and the status goes
    // into the error text. The response still reports the status itself.
    if (body && !r.isSuccess()) {
      e = NgnURLError{NgnURLError::kBadServerResponse, "HTTP status " + std::to_string(r.statusCode)};
      body.reset();
    }
  }
  if (response) *response = r;
  if (error) {
    *error = body ? NgnURLError{} : e;
    if (!body) platform::log::linef("%s Error: %s", label.c_str(), e.description.c_str());
  }
  // A 2xx body that does not parse gives a null reply together with a cleared error. createMeeting
  // relies on that pairing to recognise an unreadable answer.
  return body ? parseReply(*body) : NgnWebReply();
}

// Pairs without a value are left out, but their separator stays: a=1, an empty b and c=3 give
// "a=1&&c=3". Names are written as they are.
std::string NgnWebServiceUtils::formText(const NgnWebForm& form) {
  std::string text;
  for (const auto& [name, value] : form) {
    if (!text.empty()) text += '&';
    if (!value || value->empty()) continue;
    text += name;
    text += '=';
    text += NgnStringUtils::urlEncodedString(*value);
  }
  return text;
}

NgnWebReply NgnWebServiceUtils::postDict(const NgnWebForm& form, const std::string& label) {
  return postString(formText(form), label);
}

NgnWebReply NgnWebServiceUtils::postDict(const NgnWebForm& form, const std::string& url, const std::string& label) {
  return postString(formText(form), url, label);
}

std::shared_ptr<NgnURLConnection> NgnWebServiceUtils::asynPostString(const std::string& text,
                                                                     NgnURLConnectionDelegate* delegate) {
  return asynPostString(text, serviceUrl(), delegate);
}

std::shared_ptr<NgnURLConnection> NgnWebServiceUtils::asynPostString(const std::string& text, const std::string& url,
                                                                     NgnURLConnectionDelegate* delegate) {
  // Returns as soon as the exchange has started. The delegate gets the raw answer: the status
  // check and the parsing that the synchronous posts do are left to it.
  return NgnURLConnection::connectionWithRequest(formRequest(text, url), delegate);
}

std::shared_ptr<NgnURLConnection> NgnWebServiceUtils::asynPostDict(const NgnWebForm& form,
                                                                   NgnURLConnectionDelegate* delegate) {
  return asynPostString(formText(form), delegate);
}

std::shared_ptr<NgnURLConnection> NgnWebServiceUtils::asynPostDict(const NgnWebForm& form, const std::string& url,
                                                                   NgnURLConnectionDelegate* delegate) {
  return asynPostString(formText(form), url, delegate);
}

std::optional<NgnBytes> NgnWebServiceUtils::downloadAvatar(const std::string& url) {
  // A plain GET that is not marked as carrying credentials, so a redirect to another host is
  // followed. The default reply size limit applies, since the picture is returned in memory.
  NgnURLRequest request;
  request.url = url;
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body) {
    platform::log::linef("downloadAvatar Error: %s", error.description.c_str());
    return std::nullopt;
  }
  if (!response.isSuccess()) {
    platform::log::linef("downloadAvatar Error: HTTP status %ld", response.statusCode);
    return std::nullopt;
  }
  return body;
}

// Blocks for as long as name resolution takes, and answers with the first address found.
std::optional<std::string> NgnWebServiceUtils::getIPWithHostName(const std::string& host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  // IPv4 only: the cast to sockaddr_in and the size of the text buffer below both depend on it.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {0};
  const auto* addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  std::optional<std::string> ip;
  if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text)) ip = text;
  // The address has been copied into the string by now, so the list can be released. Both returns
  // above it come before there is a list to free.
  freeaddrinfo(result);
  return ip;
}

// ---------------------------------------------------------------------------
// Account

NgnWebReply NgnWebServiceUtils::getMyInfo() {
  // The id is checked before the form is built, a pattern repeated by the operations below that
  // act for the user. The null reply for a missing id looks the same as a failed exchange; only
  // the log tells them apart.
  auto id = ownIdFor("getMyInfo");
  if (!id) return nullptr;
  return post(Form("140").add("zEvriId", *id).add("user_secret", passwordDigest()), "getMyInfo");
}

NgnWebReply NgnWebServiceUtils::getUserList(const std::string& search, int from, int count) {
  // The form names no user, so this one works without a signed-in id.
  return post(Form("120").add("from", from).add("n_return", count).add("search", search).raw("filter_no_email", "1"),
              "getUserList");
}

NgnWebReply NgnWebServiceUtils::changeMyName(const std::string& name) {
  auto id = ownIdFor("changeMyName");
  if (!id) return nullptr;
  // Operation 130 also serves the password and the email; the pair added at the end decides what
  // changes.
  return post(Form("130").add("zEvriId", *id).add("user_secret", passwordDigest()).add("user_name", name),
              "changeMyName");
}

NgnWebReply NgnWebServiceUtils::changeMyPassword(const std::string& oldPassword, const std::string& newPassword) {
  auto id = ownIdFor("changeMyPassword");
  if (!id) return nullptr;
  // The old password comes from the caller and is digested here; the digest held in the settings
  // is not used for this request.
  return post(Form("130")
                  .add("zEvriId", *id)
                  .add("user_secret", NgnStringUtils::md5(oldPassword))
                  .add("new_user_secret", newPassword),
              "changeMyPassword");
}

NgnWebReply NgnWebServiceUtils::changeMyEmail(const std::string& email) {
  auto id = ownIdFor("changeMyEmail");
  if (!id) return nullptr;
  return post(Form("130").add("zEvriId", *id).add("user_secret", passwordDigest()).add("user_email", email),
              "changeMyEmail");
}

NgnBytes NgnWebServiceUtils::avatarMultipartBody(const std::string& fileName, const NgnBytes& fileBytes) {
  // One part holding the file, between an opening and a closing boundary line. The boundary has to
  // be the one announced in the request's Content-Type header, which is why both take the same
  // constant.
  const std::string boundary = kMultipartBoundary;
  NgnBytes body = "--" + boundary + "\r\n";
  body += "Content-Disposition:\"form-data\";name=\"user_photo\";filename=\"" + quotedFileName(fileName) + "\"\r\n\r\n";
  // The bytes go in unencoded; a std::string carries zero bytes without trouble.
  body += fileBytes;
  body += "\r\n\r\n--" + boundary + "--\r\n";
  return body;
}

// Everything that can fail locally, the id, the file and the address, is checked before a request
// is built.
NgnWebReply NgnWebServiceUtils::changeMyAvataFile(const std::string& filePath) {
  auto id = ownIdFor("changeMyAvataFile");
  if (!id) return nullptr;
  auto file = readFile(filePath);
  if (!file) {
    platform::log::linef("changeMyAvataFile Error: cannot read %s", filePath.c_str());
    return nullptr;
  }
  std::string url = serviceUrl();
  if (url.empty()) {
    platform::log::linef("changeMyAvataFile Error: no web-service address");
    return nullptr;
  }
  Form query("145");
  // The fields travel in the URL's query, leaving the request body to the file part alone.
  query.add("user_id", *id).add("user_secret", passwordDigest()).raw("file", "user_photo").raw("act", "upload");
  NgnURLRequest request;
  request.url = url + "?" + query.text();
  request.method = "POST";
  request.carriesCredentials = true;
  // A picture on a slow link may take longer than the default deadline of 60 seconds; this one
  // allows 15 minutes.
  request.deadline = NgnURLConnection::kFileTransferDeadline;
  request.setValue("Content-Type", std::string("multipart/form-data;boundary=") + kMultipartBoundary);
  request.body = avatarMultipartBody(lastPathComponent(filePath), *file);
  platform::log::linef("Avata:%zu bytes for %s", request.body.size(), filePath.c_str());

  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body) {
    platform::log::linef("changeMyAvataFile Error: %s", error.description.c_str());
    return nullptr;
  }
  if (!response.isSuccess()) {
    platform::log::linef("changeMyAvataFile Error: HTTP status %ld", response.statusCode);
    return nullptr;
  }
  platform::log::linef("Avata response: %zu bytes", body->size());
  return parseReply(*body);
}

std::shared_ptr<NgnURLConnection> NgnWebServiceUtils::changeMyAvataFileAsyn(const std::string& filePath,
                                                                            NgnURLConnectionDelegate* delegate) {
  auto id = ownIdFor("changeMyAvataFileAsyn");
  // The file is read on the calling thread before anything starts, so it may be changed or removed
  // once this returns.
  auto file = id ? readFile(filePath) : std::nullopt;
  // Null means that no connection was made, so the delegate will not be called and the caller has
  // to handle this itself.
  if (!file) return nullptr;
  const std::string boundary = kMultipartBoundary;
  NgnURLRequest request;
  request.url = serviceUrl();
  request.method = "POST";
  request.carriesCredentials = true;
  request.deadline = NgnURLConnection::kFileTransferDeadline;
  request.setValue("Content-Type", "multipart/form-data;boundary=" + boundary);
  // Unlike the synchronous upload, the fields go at the front of the body, ahead of the first
  // boundary, and not in the URL.
  request.body = "x=145&user_id=" + NgnStringUtils::urlEncodedString(*id) +
                 "&act=upload&&user_secret=" + NgnStringUtils::urlEncodedString(passwordDigest()) +
                 "&file=user_photo\r\n\r\n";
  request.body += "--" + boundary + "\r\n";
  request.body += "Content-Disposition:\"form-data\";name=\"uploadedfile\";filename=\"" +
                  quotedFileName(lastPathComponent(filePath)) + "\"\r\n\r\n";
  request.body += *file;
  request.body += "\r\n\r\n--" + boundary + "--\r\n";
  // Moved, not copied, because the request holds the whole file.
  return NgnURLConnection::connectionWithRequest(std::move(request), delegate);
}

NgnWebReply NgnWebServiceUtils::deleteMyAvata() {
  auto id = ownIdFor("deleteMyAvata");
  if (!id) return nullptr;
  // Shares operation 145 with the upload; the act value tells them apart.
  return post(Form("145").add("user_id", *id).add("user_secret", passwordDigest()).raw("act", "remove"),
              "deleteMyAvata");
}

// ---------------------------------------------------------------------------
// Personal contacts

NgnWebReply NgnWebServiceUtils::addContactByZevriId(const std::string& contactId, const std::string& group) {
  auto id = ownIdFor("addContact");
  if (!id) return nullptr;
  // The contact being added is encoded as one value, so a comma in it does not make it a list.
  return post(Form("3050").add("user_id", *id).add("contact", contactId).add("group", group), "addContact");
}

NgnWebReply NgnWebServiceUtils::addContact(const std::string& contactId, const std::string& group) {
  return addContactByZevriId(contactId, group);
}

NgnWebReply NgnWebServiceUtils::deleteContactByZevriId(const std::string& contactId) {
  // A single contact is sent as a list of one, so both ways of deleting share one request and one
  // log label.
  return deleteContactsByZevriId({contactId});
}

NgnWebReply NgnWebServiceUtils::deleteContact(const std::string& contactId) {
  return deleteContactsByZevriId({contactId});
}

NgnWebReply NgnWebServiceUtils::deleteContactsByZevriId(const std::vector<std::string>& contactIds) {
  auto id = ownIdFor("deleteContact");
  if (!id) return nullptr;
  // Added raw because the items are encoded already and the commas between them must stay
  // separators.
  return post(Form("3060").add("user_id", *id).raw("contact", encodedList(contactIds)), "deleteContact");
}

NgnWebReply NgnWebServiceUtils::deleteContacts(const std::vector<std::string>& contactIds) {
  return deleteContactsByZevriId(contactIds);
}

NgnWebReply NgnWebServiceUtils::changeGroupname(const std::string& group, const std::string& newGroup) {
  auto id = ownIdFor("changeGroupname");
  if (!id) return nullptr;
  return post(Form("3055").add("user_id", *id).add("group", group).add("new_group", newGroup), "changeGroupname");
}

NgnWebReply NgnWebServiceUtils::getAllZEVRIContacts() {
  auto id = ownIdFor("getAllZEVRIContacts");
  if (!id) return nullptr;
  return post(Form("3040").add("user_id", *id), "getAllZEVRIContacts");
}

NgnWebReply NgnWebServiceUtils::deleteGroup(const std::string& group) {
  auto id = ownIdFor("deleteGroup");
  if (!id) return nullptr;
  return post(Form("3065").add("user_id", *id).add("group", group), "deleteGroup");
}

// ---------------------------------------------------------------------------
// Company directory

NgnWebReply NgnWebServiceUtils::getAllZEVRICUGGroups() {
  auto id = ownIdFor("getAllZEVRICUGGroups");
  if (!id) return nullptr;
  return post(Form("860").add("zEvriId", *id), "getAllZEVRICUGGroups");
}

NgnWebReply NgnWebServiceUtils::getAllZEVRICUGContactsInGroup(const std::string& groupId) {
  // Asks by group alone; with no user in the form, no sign-in check is needed.
  return post(Form("820").add("group_id", groupId), "getAllZEVRICUGContactsInGroup");
}

NgnWebReply NgnWebServiceUtils::getCUGUserGoupTree() {
  auto id = ownIdFor("getCUGUserGoupTree");
  if (!id) return nullptr;
  return post(Form("3100").add("user_id", *id).raw("uid_type", "0").add("user_secret", passwordDigest()),
              "getCUGUserGoupTree");
}

NgnWebReply NgnWebServiceUtils::getCUGGoupUser(const std::string& groupId) {
  return post(Form("3105").add("group_id", groupId), "getCUGGoupUser");
}

// ---------------------------------------------------------------------------
// Meetings

NgnWebReply NgnWebServiceUtils::getMeetings() {
  auto id = ownIdFor("getMeetings");
  if (!id) return nullptr;
  // Fetches the body without the usual parsing, so that parseMeetingList can drop entries as they
  // are read and the full list is never built in memory.
  auto body = postForBody(Form("740").add("zEvriId", *id).text(), serviceUrl(), "getMeetings");
  return body ? parseMeetingList(*body) : NgnWebReply();
}

NgnWebReply NgnWebServiceUtils::parseMeetingList(std::string_view bytes) {
  // Read as a stream of entries, each kept or dropped as soon as it has
  // been read: the kept ones never grow past the bound, however long the
  // reply. Past the bound the soonest to start are kept (a meeting about
  // to start is never the one left out), listed in the reply's order.
  struct Kept {
    double start;
    size_t order;
    nlohmann::json entry;
  };
  // With this order the heap's front is the entry that starts last, the first to give way when a
  // sooner one arrives.
  auto later = [](const Kept& a, const Kept& b) { return a.start < b.start; };  // a heap of the latest
  // The bound applies to each list separately, so a flood of upcoming meetings cannot push out the
  // ongoing ones.
  std::vector<Kept> ongoing, upcoming;
  size_t leftOngoing = 0, leftUpcoming = 0, order = 0;
  bool inList = false;
  // Depth counts the enclosing levels: in {"meetings":[{...}]} the outer object is at 0, the key
  // and its array at 1, and each meeting at 2. Returning false removes the value just read from
  // the result.
  nlohmann::json::parser_callback_t keep = [&](int depth, nlohmann::json::parse_event_t event,
                                               nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // Set at every top-level key, so objects at the same depth under another key are not taken for
    // meetings.
    if (depth == 1 && event == Event::key) inList = parsed == "meetings";
    if (depth == 1 && event == Event::array_end) inList = false;
    // Acts only once a meeting is complete, when its fields can be read; everything else stays in
    // the result.
    if (!inList || depth != 2 || event != Event::object_end) return true;
    // Fields may come as text or as numbers; both are compared as text, so 1 and "1" are the same
    // status. A missing field or one of another kind reads as empty.
    auto textOf = [&](const char* key) {
      if (!parsed.contains(key)) return std::string();
      const nlohmann::json& v = parsed[key];
      if (v.is_string()) return v.get<std::string>();
      if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
      if (v.is_number()) return std::to_string(v.get<double>());
      return std::string();
    };
    std::string status = textOf("meeting_status");
    std::vector<Kept>* kept = status == "1" ? &ongoing : status == "0" ? &upcoming : nullptr;
    // Past and unknown meetings are never listed from the reply.
    if (!kept) return false;
    size_t& left = kept == &ongoing ? leftOngoing : leftUpcoming;
    std::string startText = textOf("start_time");
    char* end = nullptr;
    double start = std::strtod(startText.c_str(), &end);
    // Infinity sorts after every real time, so meetings without a usable start are the first to be
    // left out. The texts "nan" and "inf" are caught here too.
    if (startText.empty() || end == startText.c_str() || !std::isfinite(start)) start = HUGE_VAL;  // no start: last
    if (kept->size() >= kMaxListedMeetings) {
      // One meeting is left out either way, the new one or the latest one kept. With a bound of 2
      // and starts 30, 10, 20, the third evicts 30 and the count becomes 1. On equal starts the
      // one already kept stays.
      ++left;
      if (start >= kept->front().start) return false;
      std::pop_heap(kept->begin(), kept->end(), later);
      kept->pop_back();
    }
    // Only entries that are kept take a number. Gaps left by evictions do no harm, as the numbers
    // are only compared.
    kept->push_back({start, order++, std::move(parsed)});
    std::push_heap(kept->begin(), kept->end(), later);
    return false;
  };
  auto j = NgnJson::parse(bytes, keep);
  if (j.is_discarded() || !j.is_object()) return nullptr;
  // The callback has removed the meeting objects from the parsed array, so the kept ones are put
  // back here. Elements that are not objects disappear with the old array.
  if (j.contains("meetings") && j["meetings"].is_array()) {
    std::vector<Kept> all;
    for (auto* list : {&ongoing, &upcoming})
      for (auto& k : *list) all.push_back(std::move(k));
    // A heap's storage is not sorted and the two lists were filled separately, so the reply's
    // order is restored from the numbers.
    std::sort(all.begin(), all.end(), [](const Kept& a, const Kept& b) { return a.order < b.order; });
    nlohmann::json meetings = nlohmann::json::array();
    for (auto& k : all) meetings.push_back(std::move(k.entry));
    j["meetings"] = std::move(meetings);
  }
  // The left_out entry is present only when something was dropped; readers have to allow for its
  // absence.
  if (leftOngoing > 0 || leftUpcoming > 0) {
    // Said to the screen, which says it to the user.
    j["left_out"] = {{"ongoing", leftOngoing}, {"upcoming", leftUpcoming}};
    platform::log::linef("getMeetings: the %zu soonest ongoing and %zu soonest upcoming meetings kept, %zu and %zu "
                         "later ones left out",
                         ongoing.size(), upcoming.size(), leftOngoing, leftUpcoming);
  }
  return fromJson(j);
}

NgnWebReply NgnWebServiceUtils::getMCUID(const std::string& meetingId) {
  // The reply's mcu_id is what requestWhiteboardMCUGroup needs for its second request.
  return post(Form("750").add("meeting_id", meetingId), "getMCUID");
}

NgnWebReply NgnWebServiceUtils::getMeetingInfo(const std::string& meetingId) {
  return post(Form("760").add("meeting_id", meetingId), "getMeetingInfo");
}

NgnWebReply NgnWebServiceUtils::createMeeting(const std::string& topic, const std::string& description,
                                              const std::string& chairmanId, const std::string& password, int duration,
                                              int timezone, bool startNow, const std::string& startTime, bool sendSMS,
                                              const std::string& invitedIds) {
  return createMeeting(topic, description, chairmanId, password, duration, timezone, startNow, startTime, sendSMS,
                       invitedIds, nullptr);
}

NgnWebReply NgnWebServiceUtils::createMeeting(const std::string& topic, const std::string& description,
                                              const std::string& chairmanId, const std::string& password, int duration,
                                              int timezone, bool startNow, const std::string& startTime, bool sendSMS,
                                              const std::string& invitedIds, NgnURLError* error) {
  // The chairman is named by the caller and not taken from the environment, so the check is made
  // here. The error is filled in as well, so a caller sees why nothing was sent.
  if (chairmanId.empty()) {
    platform::log::linef("createMeeting Error: no chairman id; request not sent");
    if (error) *error = NgnURLError{NgnURLError::kBadURL, "no chairman id; request not sent"};
    return nullptr;
  }
  // The password is digested before it is added. The invited ids arrive as one comma-separated
  // text, which is split so that each id is encoded on its own and the commas survive.
  Form form("190");
  form.raw("act", "create")
      .add("topic", topic)
      .add("description", description)
      .add("chairman_zevriid", chairmanId)
      .add("password", NgnStringUtils::md5(password))
      .add("duration", duration)
      .add("timezone", timezone)
      .add("start_now", startNow ? 1 : 0)
      .add("start_time", startTime)
      .add("send_sms", sendSMS ? 1 : 0)
      .raw("zevriid_list", encodedList(splitCommas(invitedIds)));
  NgnURLError failed;
  // After a 2xx answer failed is reset to its default, whose code is kUnknown. A null reply with
  // that code therefore means that the body could not be read.
  NgnWebReply reply = postString(form.text(), serviceUrl(), nullptr, &failed, "createMeeting");
  // An answer that came but reads as no reply: the service had the request.
  if (reply.isNull() && failed.code == NgnURLError::kUnknown)
    failed = NgnURLError{NgnURLError::kBadServerResponse, "unreadable answer"};
  if (error) *error = reply.isNull() ? failed : NgnURLError{};
  return reply;
}

namespace {
// The pairs every 780 and the 190 cancel share after the meeting id.
Form& withOwner(Form& form, const std::string& id) {
  // Returns the same form it was given, so further pairs can be chained after the owner's.
  return form.add("user_id", id).raw("uid_type", "0").add("user_secret", passwordDigest());
}
}  // namespace

NgnWebReply NgnWebServiceUtils::cancelMeeting(const std::string& meetingId) {
  auto id = ownIdFor("cancelMeeting");
  if (!id) return nullptr;
  Form form("190");
  // Operation 190 also creates meetings; the act value selects which of the two is done.
  form.raw("act", "cancel").add("meeting_id", meetingId);
  return post(withOwner(form, *id), "cancelMeeting");
}

NgnWebReply NgnWebServiceUtils::inviteParticipant(const std::string& participantId, const std::string& meetingId,
                                                  int role) {
  auto id = ownIdFor("inviteParticipant");
  if (!id) return nullptr;
  Form form("780");
  form.add("meeting_id", meetingId);
  // Id and role form one value joined by a comma, so "bob" with role 2 is sent as "bob,2". It goes
  // in raw to keep that comma a separator.
  withOwner(form, *id).raw("invitee", NgnStringUtils::urlEncodedString(participantId) + "," + std::to_string(role));
  return post(form, "inviteParticipant");
}

NgnWebReply NgnWebServiceUtils::invitePSTNPhone(const std::string& phoneNumber, const std::string& meetingId,
                                                int /*role*/) {
  auto id = ownIdFor("invitePSTNPhone");
  if (!id) return nullptr;
  Form form("780");
  form.add("meeting_id", meetingId);
  // The number is sent as a SIP address, with the prefix left unencoded, and the invitee_type pair
  // sets this form apart from an ordinary invitation. The role is not sent.
  withOwner(form, *id).raw("invitee", "sip:" + NgnStringUtils::urlEncodedString(phoneNumber)).raw("invitee_type", "2");
  return post(form, "invitePSTNPhone");
}

NgnWebReply NgnWebServiceUtils::inviteParticipants(const std::vector<std::string>& participantIds,
                                                   const std::string& meetingId, int role) {
  auto id = ownIdFor("inviteParticipant");
  if (!id) return nullptr;
  std::string invitees;
  for (const auto& p : participantIds) {
    if (!invitees.empty()) invitees += ',';
    // Ids and roles alternate in one flat list, with the same role for everyone: "a" and "b" with
    // role 1 give "a,1,b,1".
    invitees += NgnStringUtils::urlEncodedString(p) + "," + std::to_string(role);
  }
  Form form("780");
  form.add("meeting_id", meetingId);
  withOwner(form, *id).raw("invitee", invitees);
  return post(form, "inviteParticipant");
}

NgnWebReply NgnWebServiceUtils::haveOngoingMeetings() {
  auto id = ownIdFor("haveOngoingMeetings");
  if (!id) return nullptr;
  // Identifies the user by id alone; no password digest goes with this query.
  return post(Form("770").add("user_id", *id), "haveOngoingMeetings");
}
