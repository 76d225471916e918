/*
 * Talks to the document service over blocking HTTP requests and turns its JSON replies into plain
 * records. Each request asks server() for the address, which calls the source set earlier; with an
 * empty address neither the list nor the registration sends anything. The list reader accepts
 * incomplete records and fills the gaps with empty values. The remaining functions derive icons,
 * MIME types and size texts from their argument alone and share no state.
 */
#include "whiteboard/DocumentService.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/services/impl/NgnJson.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Log.h"
#include "platform/UrlText.h"

namespace documentservice {

namespace {
// Guards serverSource, which can be replaced on one thread while a request on another reads it.
std::mutex serverMutex;
std::function<std::string()> serverSource;

bool textContains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A field as text: a string as it is, a number or truth value as written;
// a list or record is no name, owner or link, so it reads as nothing.
std::string recordText(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null() || it->is_structured()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

// A fixed address is stored as a source that returns its own copy of the text, so server() has one
// case to handle.
void setServer(const std::string& hostAndPort) {
  setServerSource([hostAndPort] { return hostAndPort; });
}

void setServerSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(serverMutex);
  serverSource = std::move(source);
}

// The source is copied under the lock and called after it is released. A slow source therefore
// does not hold up other threads, and one that itself calls into these functions does not
// deadlock.
std::string server() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(serverMutex);
    source = serverSource;
  }
  return source ? source() : std::string();
}

std::string percentEscape(const std::string& in) {
  return platform::url::percentEncoded(in);
}

std::vector<Document> listDocuments(const std::string& groupKey, std::string* failure) {
  // The shared way out for failures: logs the reason, hands it to the caller if asked for, and
  // gives an empty list. The text is logged first because it is then moved away.
  auto fail = [&](std::string text) {
    platform::log::linef("document list: %s", text.c_str());
    if (failure) *failure = std::move(text);
    return std::vector<Document>{};
  };
  if (failure) failure->clear();
  // Read once, so the address requested and the one named in a failure text are the same even if
  // the setting changes meanwhile.
  const std::string host = server();
  if (host.empty()) return fail("no document service is configured");
  NgnURLRequest request;
  request.url = "http://" + host + "/coeditor/index.php/api/documents/group/" + percentEscape(groupKey);
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body) return fail("the document service " + host + " cannot be reached (" + error.description + ")");
  if (!response.isSuccess())
    return fail("the document service " + host + " answered HTTP " + std::to_string(response.statusCode));
  auto json = NgnJson::parse(*body);
  // An object without "documents" passes this check and gives an empty list with no failure text.
  if (!json.is_object()) return fail("the answer of the document service " + host + " is no document list");
  return readDocumentList(*body);
}

std::vector<Document> readDocumentList(std::string_view reply) {
  std::vector<Document> documents;
  // Bounded in size and depth: the reply is the service's, whatever it sends.
  auto json = NgnJson::parse(reply);
  // The order matters: the member is looked up only after the reply is known to be an object that
  // contains it.
  if (!json.is_object() || !json.contains("documents") || !json["documents"].is_array()) return documents;
  for (const auto& record : json["documents"]) {
    // An entry that is no record is skipped, while a record with missing fields is still listed
    // with those fields empty.
    if (!record.is_object()) continue;
    Document d;
    d.name = recordText(record, "Name");
    d.owner = recordText(record, "Owner");
    d.viewURL = recordText(record, "ViewURL");
    d.editURL = recordText(record, "EditURL");
    auto size = record.find("FileSize");
    if (size != record.end()) {
      // The size may come as a number or as text: 2048 and "2048" both give 2048. Text that does
      // not start with a number gives 0, and other kinds leave the default of 0.
      if (size->is_number()) {
        d.fileSize = size->get<double>();
      } else if (size->is_string()) {
        d.fileSize = std::atof(size->get<std::string>().c_str());
      }
    }
    documents.push_back(std::move(d));
  }
  return documents;
}

// The edit address is sent as one space, escaped to "%20", which the document screen treats as no
// edit address. The file size is digits only and needs no escaping.
std::string registrationForm(const Registration& r) {
  return "Name=" + percentEscape(r.name) + "&Owner=" + percentEscape(r.owner) + "&ViewURL=" + percentEscape(r.viewURL) +
         "&EditURL=" + percentEscape(" ") + "&DownloadURL=" + percentEscape(r.downloadURL) +
         "&FileSize=" + std::to_string(r.fileSize) + "&FileID=" + percentEscape(r.fileID) +
         "&GroupKey=" + percentEscape(r.groupKey);
}

bool registerDocument(const Registration& r) {
  if (server().empty()) return false;
  NgnURLRequest request;
  request.url = "http://" + server() + "/coeditor/index.php/api/documents";
  request.method = "POST";
  request.body = registrationForm(r);
  request.setValue("Content-Type", "application/x-www-form-urlencoded");
  // Counted from the finished body, so the body has to be set first. The count is in bytes, after
  // escaping.
  request.setValue("Content-Length", std::to_string(request.body.size()));
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body) platform::log::linef("document registration: %s", error.description.c_str());
  // No reply and a reply with an error status both count as not registered; only the first is
  // logged here.
  return body && response.isSuccess();
}

std::string mobileOfficeURL(const std::string& userName) {
  return "http://" + server() + "/mobileoffice/index.php?r=documents/API&UserName=" + percentEscape(userName) +
         "&GroupKey=IOS&Action=Access";
}

// Looks for the extension as a part of the name, so ".doc" covers "plan.docx" too and one test
// serves both formats.
std::string iconFor(const std::string& name) {
  if (textContains(name, ".doc")) return "ic_word_document.png";
  if (textContains(name, ".xls")) return "ic_excel_document.png";
  if (textContains(name, ".ppt")) return "ic_powerpoint_document.png";
  return "document-new.png";
}

// Divides by 1024 and keeps two decimals, so 1536 bytes read "1.50 KB". Large files stay in KB as
// well.
std::string sizeText(double bytes) {
  char out[48];
  std::snprintf(out, sizeof out, "%0.2f KB", bytes / 1024);
  return out;
}

// The longer extensions are tested first: ".doc" is also found in "plan.docx", which would
// otherwise get the type of the older format. An unknown extension gives no value, and the caller
// chooses what to send.
std::optional<std::string> mimeTypeFor(const std::string& name) {
  if (textContains(name, ".docx")) return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (textContains(name, ".doc")) return "application/msword";
  if (textContains(name, ".xlsx")) return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (textContains(name, ".xls")) return "application/vnd.ms-excel";
  if (textContains(name, ".pptx")) return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (textContains(name, ".ppt")) return "application/vnd.ms-powerpoint";
  return std::nullopt;
}

}  // namespace documentservice
