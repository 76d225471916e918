/*
 * Two blocking HTTP operations share one path: each fills in an NgnURLRequest and hands it to
 * send(), which runs the exchange, logs the outcome and passes back the body and status. The
 * service itself holds no state, so start() and stop() only log and report success.
 */
#include "engine/services/impl/NgnHttpClientService.h"

#include "platform/Log.h"

namespace {
const char kTag[] = "NgnHttpClientService///: ";

// A URI for the log: the query and fragment (which may carry tokens) left out.
std::string loggable(const std::string& uri) {
  // Without a '?' or '#', find_first_of gives npos and substr keeps the whole URI.
  std::string out = uri.substr(0, uri.find_first_of("?#"));
  if (out.size() > 200) out.resize(200);
  return out;
}

std::optional<NgnBytes> send(const NgnURLRequest& request, const char* what, long* statusCode) {
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  platform::log::linef("%s%s() returned %li", kTag, what, response.statusCode);
  if (!body) platform::log::linef("%s%s() failed: %s", kTag, what, error.description.c_str());
  // Written on failure too, so a caller can look at it either way. The status is not judged here:
  // a body comes back whatever the code, and callers must check for success themselves.
  if (statusCode) *statusCode = response.statusCode;
  return body;
}
}  // namespace

bool NgnHttpClientService::start() {
  platform::log::linef("%sStart()", kTag);
  return true;
}

bool NgnHttpClientService::stop() {
  platform::log::linef("%sStop()", kTag);
  return true;
}

std::optional<NgnBytes> NgnHttpClientService::getSynchronously(const std::string& uri, long* statusCode) {
  platform::log::linef("%sgetSynchronously(%s)", kTag, loggable(uri).c_str());
  NgnURLRequest request;
  request.url = uri;
  return send(request, "getSynchronously", statusCode);
}

std::optional<NgnBytes> NgnHttpClientService::postSynchronously(const std::string& uri, const NgnBytes& contentData,
                                                                const std::string& contentType, long* statusCode) {
  platform::log::linef("%spostSynchronously(uri=%s,contentType=%s)", kTag, loggable(uri).c_str(), contentType.c_str());
  NgnURLRequest request;
  request.url = uri;
  request.method = "POST";
  request.body = contentData;
  if (!contentData.empty()) request.setValue("Content-Type", contentType);
  return send(request, "postSynchronously", statusCode);
}
