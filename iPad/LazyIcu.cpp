// ICU's collation and transliteration library (libicui18n), loaded on first
// use instead of at process start: only the contacts' name ordering and
// their pinyin index letters use it, and it is among the costliest
// libraries to map and relocate. Of it the program calls two factories; the
// objects they make are used through their virtual functions, so these two
// stand-ins are all it needs. Without the library a factory fails with
// U_MISSING_RESOURCE_ERROR and the callers fall back (plain comparison, no
// pinyin letter).
//
// The two are C++ static member functions: their stand-ins are definitions
// of those members, and the real ones are found by their mangled names,
// which carry ICU's major version as the library's file name does.
//
// Threads: any.
#include <unicode/coll.h>
#include <unicode/translit.h>
#include <unicode/uvernum.h>

#include "iPad/LazyLibrary.h"

#define LAZY_ICU_TEXT(x) #x
#define LAZY_ICU_VERSION(x) LAZY_ICU_TEXT(x)

static_assert(U_ICU_VERSION_MAJOR_NUM >= 10 && U_ICU_VERSION_MAJOR_NUM <= 99,
              "the mangled names below spell a two-digit version");

namespace {
constexpr const char* kI18n = "libicui18n.so." LAZY_ICU_VERSION(U_ICU_VERSION_MAJOR_NUM);
// The namespace icu_NN is six characters long for a two-digit version.
#define LAZY_ICU_NAMESPACE "6icu_" LAZY_ICU_VERSION(U_ICU_VERSION_MAJOR_NUM)
constexpr const char* kTransliteratorCreate = "_ZN" LAZY_ICU_NAMESPACE
    "14Transliterator14createInstanceERKNS_13UnicodeStringE15UTransDirectionR10UErrorCode";
constexpr const char* kCollatorCreate = "_ZN" LAZY_ICU_NAMESPACE "8Collator14createInstanceERKNS_6LocaleER10UErrorCode";

using TransliteratorCreate = icu::Transliterator* (*)(const icu::UnicodeString&, UTransDirection, UErrorCode&);
using CollatorCreate = icu::Collator* (*)(const icu::Locale&, UErrorCode&);
}  // namespace

icu::Transliterator* U_EXPORT2 icu::Transliterator::createInstance(const icu::UnicodeString& ID, UTransDirection dir,
                                                                   UErrorCode& status) {
  if (U_FAILURE(status)) return nullptr;
  static const auto real = reinterpret_cast<TransliteratorCreate>(lazy::symbol(kI18n, kTransliteratorCreate));
  if (!real) {
    status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  return real(ID, dir, status);
}

icu::Collator* U_EXPORT2 icu::Collator::createInstance(const icu::Locale& loc, UErrorCode& err) {
  if (U_FAILURE(err)) return nullptr;
  static const auto real = reinterpret_cast<CollatorCreate>(lazy::symbol(kI18n, kCollatorCreate));
  if (!real) {
    err = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  return real(loc, err);
}
