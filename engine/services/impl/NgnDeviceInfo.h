// A plain record describing a device, carried by call invitations.
// Ownership: value type; copied freely.
#pragma once

#include <string>

#include "platform/Clock.h"

struct NgnDeviceInfo {
  int orientation = 0;  // platform numbering, see platform::Device
  std::string lang;
  std::string country;
  platform::WallTime date{};
};
