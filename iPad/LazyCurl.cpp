// The libcurl functions the program calls (web-service exchanges, uploads),
// loaded on first use instead of at process start: libcurl and the ~30
// libraries it pulls in are not needed to register. Linked into the
// application only, as LazyAvLibraries.cpp. Without the library an easy
// call fails with CURLE_FAILED_INIT and a multi call with
// CURLM_INTERNAL_ERROR.
//
// Threads: any.
#define CURL_DISABLE_TYPECHECK  // the options are forwarded by their types below
#include <curl/curl.h>

#include <cstdarg>

#include "iPad/LazyLibrary.h"

namespace {
// The shared library's name has stayed the same across libcurl 7 and 8.
constexpr const char* kCurl = "libcurl.so.4";
}  // namespace

#define LAZY_EASY(ret, name, params, args) LAZY_FUNCTION(kCurl, CURLE_FAILED_INIT, ret, name, params, args)
#define LAZY_MULTI(ret, name, params, args) LAZY_FUNCTION(kCurl, CURLM_INTERNAL_ERROR, ret, name, params, args)

LAZY_EASY(CURLcode, curl_global_init, (long flags), (flags))
LAZY_EASY(CURL*, curl_easy_init, (void), ())
LAZY_EASY(void, curl_easy_cleanup, (CURL * handle), (handle))
LAZY_EASY(const char*, curl_easy_strerror, (CURLcode code), (code))
LAZY_EASY(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text), (list, text))
LAZY_EASY(void, curl_slist_free_all, (struct curl_slist * list), (list))
LAZY_MULTI(CURLM*, curl_multi_init, (void), ())
LAZY_MULTI(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
LAZY_MULTI(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* handle), (multi, handle))
LAZY_MULTI(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* handle), (multi, handle))
LAZY_MULTI(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
LAZY_MULTI(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
LAZY_MULTI(CURLMcode, curl_multi_poll,
           (CURLM * multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready),
           (multi, extra, count, timeoutMs, ready))
LAZY_MULTI(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
// The URL parser: a redirect is followed only within its request's origin.
LAZY_FUNCTION(kCurl, 0, CURLU*, curl_url, (void), ())
LAZY_FUNCTION(kCurl, 0, void, curl_url_cleanup, (CURLU * handle), (handle))
LAZY_FUNCTION(kCurl, CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_set,
              (CURLU * handle, CURLUPart what, const char* part, unsigned int flags), (handle, what, part, flags))
LAZY_FUNCTION(kCurl, CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_get,
              (CURLU* handle, CURLUPart what, char** part, unsigned int flags), (handle, what, part, flags))
LAZY_FUNCTION(kCurl, 0, void, curl_free, (void* p), (p))

// The variadic two: an option's number says the type of its one argument.
// curl.h fixes the last named parameter as an enum; its values are ints, so
// promotion leaves it as it is and va_start is sound.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = reinterpret_cast<Setopt>(lazy::symbol(kCurl, "curl_easy_setopt"));
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(handle, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = real(handle, option, va_arg(args, curl_off_t));
  } else {  // objects, strings, lists, callbacks and blobs: one pointer
    result = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  using Getinfo = CURLcode (*)(CURL*, CURLINFO, ...);
  static const auto real = reinterpret_cast<Getinfo>(lazy::symbol(kCurl, "curl_easy_getinfo"));
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode result = real(handle, info, va_arg(args, void*));  // always where to put the answer
  va_end(args);
  return result;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
