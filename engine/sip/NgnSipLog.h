// Log helpers of the SIP layer: the service tag and the stack's error form
// ("***ERROR: function: " with file and line) for refusals.
#pragma once

#include <cstdio>
#include <string>

#include "platform/Log.h"

inline constexpr char kNgnSipServiceTag[] = "NgnSipService///: ";

#define NGN_SIP_ERROR(...)                                                               \
  do {                                                                                   \
    char ngnSipErrorText[512];                                                           \
    std::snprintf(ngnSipErrorText, sizeof ngnSipErrorText, __VA_ARGS__);                 \
    ::platform::log::stackError(__func__, __FILE__, __LINE__, ngnSipErrorText);          \
  } while (0)
