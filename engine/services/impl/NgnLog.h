// The engine's one way to log a failure: NGN_ERROR(format, ...) writes the
// stack's "***ERROR: function: " report with the calling function, file and
// line, so engine failures read like the stack's own. It is the platform's
// error writer (LOG_ERROR in platform/Log.h), which the layers above the
// engine use directly.
#pragma once

#include "platform/Log.h"

// The function form, for helpers that report on behalf of their caller.
// Thread-safe.
void ngnLogError(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define NGN_ERROR(...) LOG_ERROR(__VA_ARGS__)
