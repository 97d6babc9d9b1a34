// Internal header of the framework: printf-style formatting into a framework String.
#pragma once

#include <cstdarg>

#include "framework/detail/array-impl.h"

namespace ixor::detail {

// The system's vsnprintf formatting of `args`, nothing added or removed. Throws std::system_error
// ("vsnprintf") when vsnprintf reports an error and std::range_error for a text of 2^31 - 1 bytes or
// more; `args` is read twice, so it must give the same text both times.
String FormatV(const char* format, va_list args);

[[gnu::format(printf, 1, 2)]] inline String Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  struct End {
    va_list& args;
    ~End() { va_end(args); }
  } end{args};
  return FormatV(format, args);
}

}  // namespace ixor::detail
