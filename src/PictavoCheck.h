// Checks of what the image code needs from its host and its platform peers: a failed check throws
// InvalidOperationError, so a missing context or a peer that answers with no object never reaches a null
// pointer. In the component the slot's barrier hands it back as the call's error; from the module's
// constructor the bridge throws it to JavaScript as the registration's error.
//
//   PICTAVO_CHECK(context, "no context: the host hands one over before registering props");
//
// The message reads "(<file>:<line>) - <text> (failed assertion: <condition>)".
#pragma once

#include "framework/detail/assert-impl.h"

namespace pictavo::detail {

[[noreturn, gnu::cold]] void ThrowCheckFailed(const char* file, unsigned line, const char* text, const char* condition);

}  // namespace pictavo::detail

#define PICTAVO_CHECK(cond, text)                                                                      \
  (__builtin_expect(static_cast<bool>(cond), 1)                                                       \
       ? void(0)                                                                                      \
       : ::pictavo::detail::ThrowCheckFailed(::ixor::detail::FileName(__FILE__), __LINE__, text, #cond))
