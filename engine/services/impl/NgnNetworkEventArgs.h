// Event of "NgnNetworkEventArgs_Name": the network's reachability or link
// type changed. Observers read the new state from NgnNetworkService.
#pragma once

#include "engine/services/impl/NgnEventArgs.h"

inline constexpr char kNgnNetworkEventArgs_Name[] = "NgnNetworkEventArgs_Name";

class NgnNetworkEventArgs : public NgnEventArgs {
 public:
  explicit NgnNetworkEventArgs(int eventType = 0) : eventType(eventType) {}
  // Always 0.
  const int eventType;
};
