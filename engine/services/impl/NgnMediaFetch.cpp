/*
 * Fetches a chat link in one blocking exchange, refusing other schemes before any request is made
 * and treating a non-success status as a failure.
 */
#include "engine/services/impl/NgnMediaFetch.h"

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Log.h"

std::optional<std::string> NgnMediaFetch::get(const std::string& url) {
  // A message names its media; it must never make us read a local file.
  if (!NgnURLConnection::isWebURL(url)) {
    platform::log::line("NgnMediaFetch: refusing a link that is not http or https");
    return std::nullopt;
  }
  NgnURLRequest request;
  request.url = url;
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  // An HTTP error can still carry a body, so both are tested; the log gives the status when a body
  // came, otherwise the transport error.
  if (!body || !response.isSuccess()) {
    platform::log::line("NgnMediaFetch: fetch failed: " +
                        (body ? "HTTP " + std::to_string(response.statusCode) : error.description));
    return std::nullopt;
  }
  return body;
}
