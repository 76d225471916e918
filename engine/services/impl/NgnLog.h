// The engine's one way to log a failure: NGN_ERROR(format, ...) writes the
// stack's "***ERROR: function: " report with the calling function, file and
// line, so engine failures read like the stack's own.
#pragma once

// The function form, for helpers that report on behalf of their caller.
// Thread-safe; the text is cut at 511 characters.
void ngnLogError(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define NGN_ERROR(...) ngnLogError(__func__, __FILE__, __LINE__, __VA_ARGS__)
