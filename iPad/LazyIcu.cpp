// ICU (its common library libicuuc with the data, and the collation and
// transliteration library libicui18n), loaded on first use instead of at
// process start: only the contacts' name ordering and index letters use it.
// The contacts call ICU's C interface, whose functions are plain symbols;
// their names carry ICU's major version (u_toupper is u_toupper_72), as the
// library's file name does, so the real ones are looked up by the expanded
// name. Without the libraries the factories fail with
// U_MISSING_RESOURCE_ERROR and the callers fall back (plain comparison, no
// pinyin letter); characters keep their case.
//
// Threads: any.
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#include <unicode/uvernum.h>

#include "iPad/LazyLibrary.h"

#define LAZY_ICU_TEXT(x) #x
#define LAZY_ICU_EXPANDED(x) LAZY_ICU_TEXT(x)

namespace {
constexpr const char* kCommon = "libicuuc.so." LAZY_ICU_EXPANDED(U_ICU_VERSION_MAJOR_NUM);
constexpr const char* kI18n = "libicui18n.so." LAZY_ICU_EXPANDED(U_ICU_VERSION_MAJOR_NUM);
}  // namespace

// `name` is a macro giving the versioned name: the definition and the
// looked-up text both use the expansion.
#define LAZY_ICU_REAL(soname, name) \
  static const auto real = reinterpret_cast<decltype(&::name)>(::lazy::symbol(soname, LAZY_ICU_EXPANDED(name)))

// A function reporting through a UErrorCode* (`status`): a failure passed
// in is passed on without loading anything, and a missing library is one.
#define LAZY_ICU_STATUS(soname, ret, name, params, args, status)                     \
  extern "C" ret name params {                                                       \
    if (status != nullptr && U_FAILURE(*status)) return ::lazy::unavailable<ret>(0); \
    LAZY_ICU_REAL(soname, name);                                                     \
    if (!real) {                                                                     \
      if (status != nullptr) *status = U_MISSING_RESOURCE_ERROR;                     \
      return ::lazy::unavailable<ret>(0);                                            \
    }                                                                                \
    return real args;                                                                \
  }

// A function answering `missing` without the library.
#define LAZY_ICU(soname, missing, ret, name, params, args) \
  extern "C" ret name params {                             \
    LAZY_ICU_REAL(soname, name);                           \
    if (!real) return missing;                             \
    return real args;                                      \
  }

LAZY_ICU_STATUS(kCommon, UChar*, u_strFromUTF8WithSub,
                (UChar * dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                 UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode),
                (dest, destCapacity, pDestLength, src, srcLength, subchar, pNumSubstitutions, pErrorCode), pErrorCode)
LAZY_ICU_STATUS(kCommon, int32_t, u_strCaseCompare,
                (const UChar* s1, int32_t length1, const UChar* s2, int32_t length2, uint32_t options,
                 UErrorCode* pErrorCode),
                (s1, length1, s2, length2, options, pErrorCode), pErrorCode)
LAZY_ICU(kCommon, c, UChar32, u_toupper, (UChar32 c), (c))
LAZY_ICU(kCommon, c == 0x20 || (c >= 0x09 && c <= 0x0D), UBool, u_isWhitespace, (UChar32 c), (c))
LAZY_ICU(kCommon, "U_MISSING_RESOURCE_ERROR", const char*, u_errorName, (UErrorCode code), (code))
LAZY_ICU(kCommon, "", const char*, uloc_getDefault, (void), ())

LAZY_ICU_STATUS(kI18n, UCollator*, ucol_open, (const char* loc, UErrorCode* status), (loc, status), status)
LAZY_ICU(kI18n, , void, ucol_setStrength, (UCollator * coll, UCollationStrength strength), (coll, strength))
LAZY_ICU(kI18n, UCOL_EQUAL, UCollationResult, ucol_strcoll,
         (const UCollator* coll, const UChar* source, int32_t sourceLength, const UChar* target, int32_t targetLength),
         (coll, source, sourceLength, target, targetLength))
LAZY_ICU(kI18n, , void, ucol_close, (UCollator * coll), (coll))
LAZY_ICU_STATUS(kI18n, UTransliterator*, utrans_openU,
                (const UChar* id, int32_t idLength, UTransDirection dir, const UChar* rules, int32_t rulesLength,
                 UParseError* parseError, UErrorCode* pErrorCode),
                (id, idLength, dir, rules, rulesLength, parseError, pErrorCode), pErrorCode)
LAZY_ICU_STATUS(kI18n, void, utrans_transUChars,
                (const UTransliterator* trans, UChar* text, int32_t* textLength, int32_t textCapacity, int32_t start,
                 int32_t* limit, UErrorCode* status),
                (trans, text, textLength, textCapacity, start, limit, status), status)
LAZY_ICU(kI18n, , void, utrans_close, (UTransliterator * trans), (trans))
