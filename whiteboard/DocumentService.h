// The document service as the document screens use it: the one server
// (plain HTTP) the configuration names, a group's document list, the
// registration of an uploaded document, the mobile office page, and the
// helpers that name a file's icon, MIME type and size text.
//
// Threads: the requests are synchronous; the screens call them off the main
// thread. The server's source is set once at start-up (or by tests); it is
// read at every request, so a changed setting takes effect at the next one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace documentservice {

// One listed document: "Name", "Owner", "FileSize", "ViewURL", "EditURL".
struct Document {
  std::string name, owner, viewURL, editURL;
  double fileSize = 0;
};

// The operator's document service, when the configuration names none.
inline constexpr char kDefaultServer[] = "doc.vantrelmore.com";
// "host[:port]" of the document service; none set (tests of other screens):
// no request is made and every list is empty.
void setServer(const std::string& hostAndPort);
// Where the address is read at each request (the application reads its
// configuration); replaces a fixed address.
void setServerSource(std::function<std::string()> source);
std::string server();

// The group's documents in the reply's order; empty when the service is
// unreachable or its reply is not JSON or has no "documents". `failure`
// (when given) says why no list came: unreachable, an HTTP error, a reply
// that is no document list; it is cleared for a list, even an empty one.
std::vector<Document> listDocuments(const std::string& groupKey, std::string* failure = nullptr);
// The documents of one list reply (the same rules, no request).
std::vector<Document> readDocumentList(std::string_view reply);

struct Registration {
  std::string name, owner, viewURL, downloadURL, fileID, groupKey;
  long fileSize = 0;
};
// The form as sent (every value percent-escaped).
std::string registrationForm(const Registration& r);
// Sends it; true only when the service accepted it (2xx).
bool registerDocument(const Registration& r);

std::string mobileOfficeURL(const std::string& userName);

// UTF-8 percent-escaping of everything outside the unreserved set.
std::string percentEscape(const std::string& text);
std::string iconFor(const std::string& fileName);
std::string sizeText(double bytes);                          // "%0.2f KB"
std::optional<std::string> mimeTypeFor(const std::string& fileName);

}  // namespace documentservice
