// Log helpers of the SIP layer: the service tag; refusals are logged with
// NGN_ERROR, the engine's error form.
#pragma once

#include <string>

#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"

inline constexpr char kNgnSipServiceTag[] = "NgnSipService///: ";
