// A plain record describing a device, carried by call invitations.
#pragma once

#include <string>

#include "platform/Clock.h"

struct NgnDeviceInfo {
  int orientation = 0;  // platform numbering, see platform::Device
  std::string lang;
  std::string country;
  platform::WallTime date{};
};
