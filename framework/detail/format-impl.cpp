/*
 * Formats in two passes: one measures the text, the other writes it into a String sized to fit.
 */
#include "framework/detail/format-impl.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "framework/detail/assert-impl.h"
#include "framework/detail/int_cast-inl.h"

namespace ixor::detail {

String FormatV(const char* format, va_list args) {
  // Measuring uses up the list it reads, so it gets a copy and `args` stays fresh for the second
  // pass.
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  // Saved before later calls can change errno.
  const int measure_errno = errno;
  va_end(measure);
  if (n < 0) throw std::system_error(measure_errno, std::system_category(), "vsnprintf");

  // Room for vsnprintf's terminator, which the string's own terminator replaces afterwards.
  const int32_t size = CheckedAddOrThrow(n, 1);
  String text;
  // For "abc", n is 3: 4 bytes here, 3 after the last resize.
  text.resize(static_cast<uint64_t>(size));
  const int n2 = std::vsnprintf(text.data(), text.size(), format, args);
  IXOR_ASSERT(n == n2);
  text.resize(static_cast<uint64_t>(n));
  return text;
}

}  // namespace ixor::detail
