// Internal to the binding layer: the routing of requests inside a dialog
// (RFC 3261 section 12). A dialog keeps the route set its creating
// exchange recorded and the peer's Contact as remote target; every request
// inside it names the route set in Route headers and goes to its first
// hop. Proxies that do not understand loose routing (no "lr" parameter on
// their route) get the strict form: the Request-URI is their route and the
// remote target travels as the last Route header.
//
// Threads: plain functions on values; the dialogs call them on the
// signalling thread.
#pragma once

#include <string>
#include <vector>

#include "stack/sip/Message.h"
#include "stack/sip/Transport.h"

namespace binding {

using RouteSet = std::vector<std::string>;

// The route set of a dialog created by `message` (the request for the
// callee, the answer for the caller): its Record-Route values, reversed
// for the caller (`reverse`) so the hop nearest to us comes first.
RouteSet routeSetFrom(const stack::Message& message, bool reverse);

// A request inside a dialog: the Request-URI to build it with and the
// Route header values to add, in order.
struct InDialogRoute {
  std::string requestUri;
  std::vector<std::string> routes;
};
// `remoteTarget`: the peer's Contact URI. An empty route set sends the
// request straight to the remote target with no Route header.
InDialogRoute routeRequest(const RouteSet& routeSet, const std::string& remoteTarget);
// Adds the Route headers of `route` to `request`.
void addRoutes(stack::Message& request, const InDialogRoute& route);

// Where a request with route set `routeSet` goes first: its first route.
// A route without a transport parameter is reached with `fallback` when it
// names `fallbackHost`:`fallbackPort` (our outbound proxy, which records
// its route without saying how it was reached), else over UDP.
stack::Endpoint firstHop(const RouteSet& routeSet, const std::string& fallbackHost, uint16_t fallbackPort,
                         stack::TransportKind fallback);

// Copies the Record-Route headers of `request` into `response`, as the
// answer that creates (or refreshes) a dialog must carry them.
void copyRecordRoute(const stack::Message& request, stack::Message& response);

}  // namespace binding
