/*
 * Reports a failed assertion on stderr with program name, place and expression, then aborts, so
 * control never returns to the failed check.
 */
#include <cstdio>
#include <cstdlib>

#include <errno.h>

#include "framework/detail/assert-impl.h"

namespace ixor::detail {

void AssertFail(const char* expression, const char* file, unsigned line, const char* function) noexcept {
  std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, function,
               expression);
  std::abort();
}

}  // namespace ixor::detail
