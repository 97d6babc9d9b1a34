/*
 * Formats the place, text and condition of a failed check into one message and throws it as
 * InvalidOperationError, never returning.
 */
#include "src/PictavoCheck.h"

#include "framework/detail/error-impl.h"
#include "framework/detail/format-impl.h"

namespace pictavo::detail {

void ThrowCheckFailed(const char* file, unsigned line, const char* text, const char* condition) {
  const ixor::String message = ixor::detail::Format("(%s:%u) - %s (failed assertion: %s)", file, line, text, condition);
  throw ixor::errors::InvalidOperationError<>(ixor::StringView(message));
}

}  // namespace pictavo::detail
