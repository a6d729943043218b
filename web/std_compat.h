// What Emscripten 3.1.6's libc++ lacks of C++20 and the engine and the
// language use: std::bit_cast, and std::from_chars for double. The wasm
// preset includes this header ahead of every source; with any other
// library it adds nothing.
#pragma once

#include <bit>
#include <charconv>

#if defined(__EMSCRIPTEN__) && !defined(__cpp_lib_bit_cast)
#include <type_traits>

namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#if defined(__EMSCRIPTEN__) && !defined(__cpp_lib_to_chars)
#include <cerrno>
#include <cstdlib>
#include <string>

namespace std {
// The plain decimal form alone ([-]digits[.digits][e[+-]digits]), as
// from_chars reads it: strtod would also take spaces, '+', hex, inf and
// nan. musl's strtod rounds correctly, as from_chars must.
inline from_chars_result from_chars(const char* first, const char* last, double& value) {
  const auto digitsFrom = [last](const char* p) {
    while (p != last && *p >= '0' && *p <= '9') ++p;
    return p;
  };
  const char* p = first;
  if (p != last && *p == '-') ++p;
  const char* integer = p;
  p = digitsFrom(p);
  bool digits = p != integer;
  if (p != last && *p == '.') {
    const char* fraction = p + 1;
    const char* fractionEnd = digitsFrom(fraction);
    if (digits || fractionEnd != fraction) {
      digits = true;
      p = fractionEnd;
    }
  }
  if (!digits) return {first, errc::invalid_argument};
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* exponent = p + 1;
    if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
    const char* exponentEnd = digitsFrom(exponent);
    if (exponentEnd != exponent) p = exponentEnd;
  }
  const string text(first, p);
  errno = 0;
  const double parsed = strtod(text.c_str(), nullptr);
  if (errno == ERANGE) return {p, errc::result_out_of_range};
  value = parsed;
  return {p, errc{}};
}
}  // namespace std
#endif
