// Loading a shared library on first use: the application's stand-ins for
// library functions (LazyAvLibraries.cpp, LazyCurl.cpp) find the real ones
// here, so the libraries are not mapped at process start.
//
// Threads: any.
#pragma once

#include <type_traits>

namespace lazy {

// The function `name` of the library `soname`, loaded on the first request;
// null (logged once per library, once per missing name) when it cannot be.
void* symbol(const char* soname, const char* name);

// What a stand-in answers when its library is missing: null, nothing, or
// `error` for functions returning a status.
template <class R, class E>
R unavailable(E error) {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_void_v<R>) {
    return;
  } else {
    return static_cast<R>(error);
  }
}

}  // namespace lazy

// A stand-in defined with the declaration of the library's header, so the
// compiler checks the signature; `error` is its answer when the library is
// missing.
#define LAZY_FUNCTION(soname, error, ret, name, params, args)                                    \
  extern "C" ret name params {                                                                   \
    static const auto real = reinterpret_cast<decltype(&::name)>(::lazy::symbol(soname, #name)); \
    if (!real) return ::lazy::unavailable<ret>(error);                                           \
    return real args;                                                                            \
  }
