/*
 * Turns the Record-Route values of a dialog's creating exchange into the Request-URI, the Route
 * headers and the first network hop of later requests. routeSetFrom takes the set from a message,
 * routeRequest picks the loose or strict form by looking at the first entry, and addRoutes writes
 * the outcome into a request. firstHop reads that same first entry for the address to send to, so
 * it needs the original route set, not the rearranged routes. Nothing is kept between calls.
 */
#include "stack/binding/DialogRoute.h"

#include <strings.h>

#include <algorithm>

#include "stack/sip/Uri.h"

namespace binding {
namespace {

std::string bareUri(const std::string& value) {
  stack::Uri uri(value);
  return uri.isValid() ? uri.uri() : value;
}

bool isLooseRouter(const std::string& route) { return stack::Uri(route).getParamValue("lr").has_value(); }

// Without the brackets, a URI parameter such as ";transport=tcp" would be read as a parameter of
// the Route header instead.
std::string nameAddr(const std::string& uri) { return uri.find('<') == std::string::npos ? "<" + uri + ">" : uri; }

}  // namespace

RouteSet routeSetFrom(const stack::Message& message, bool reverse) {
  RouteSet routes = message.headerValues("Record-Route");
  if (reverse) std::reverse(routes.begin(), routes.end());
  return routes;
}

InDialogRoute routeRequest(const RouteSet& routeSet, const std::string& remoteTarget) {
  InDialogRoute out;
  if (routeSet.empty()) {
    out.requestUri = remoteTarget;
    return out;
  }
  if (isLooseRouter(routeSet.front())) {
    out.requestUri = remoteTarget;
    out.routes = routeSet;
    return out;
  }
  // A strict router takes the request addressed to itself and replaces the
  // Request-URI with the last Route: the remote target goes there.
  out.requestUri = bareUri(routeSet.front());
  // With routes P1, P2 and remote target T, where P1 has no "lr", the Request-URI becomes P1 and
  // the Route headers are P2, then T.
  out.routes.assign(routeSet.begin() + 1, routeSet.end());
  out.routes.push_back(nameAddr(remoteTarget));
  return out;
}

void addRoutes(stack::Message& request, const InDialogRoute& route) {
  request.removeHeaders("Route");
  for (const auto& value : route.routes) request.addHeader("Route", value);
}

stack::Endpoint firstHop(const RouteSet& routeSet, const std::string& fallbackHost, uint16_t fallbackPort,
                         stack::TransportKind fallback) {
  stack::Endpoint hop;
  // An empty set gives an untouched Endpoint, so callers test for that case first, as
  // StackCore::inDialogHop does.
  if (routeSet.empty()) return hop;
  stack::Uri uri(routeSet.front());
  bool secure = strcasecmp(uri.getScheme().c_str(), "sips") == 0;
  hop.host = uri.getHost();
  hop.kind = secure ? stack::TransportKind::kTls : stack::TransportKind::kUdp;
  auto transport = uri.getParamValue("transport");
  if (transport) {
    stack::parseTransportName(*transport, &hop.kind);
  } else if (!fallbackHost.empty() && strcasecmp(hop.host.c_str(), fallbackHost.c_str()) == 0 &&
             (uri.getPort() ? uri.getPort() : 5060) == fallbackPort) {
    hop.kind = fallback;
  }
  // The default port depends on the final transport, so this comes after the transport parameter
  // and the fallback were applied.
  uint16_t defaultPort = hop.kind == stack::TransportKind::kTls ? 5061 : 5060;
  hop.port = uri.getPort() ? uri.getPort() : defaultPort;
  return hop;
}

void copyRecordRoute(const stack::Message& request, stack::Message& response) {
  response.removeHeaders("Record-Route");
  for (const auto& value : request.headerValues("Record-Route")) response.addHeader("Record-Route", value);
}

}  // namespace binding
