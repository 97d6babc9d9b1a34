// Internal header of the framework: assertions of the library's own invariants.
#pragma once

namespace ixor::detail {

// The last component of a compile-time source path: messages name the file, never the build tree.
constexpr const char* FileName(const char* path) noexcept {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

// Writes the standard assertion report ("<program>: <file>:<line>: <function>: Assertion `<expr>'
// failed.") to standard error and aborts.
[[noreturn, gnu::cold]] void AssertFail(const char* expression, const char* file, unsigned line,
                                        const char* function) noexcept;

}  // namespace ixor::detail

// Ends the process when `expr` is false. Kept in release builds: these guard the library's own data
// and its peers' contracts, never input.
#define IXOR_ASSERT(expr)                                                                             \
  (__builtin_expect(static_cast<bool>(expr), 1)                                                       \
       ? void(0)                                                                                      \
       : ::ixor::detail::AssertFail(#expr, ::ixor::detail::FileName(__FILE__), __LINE__, __PRETTY_FUNCTION__))

// The same, reporting `text` as the expression: for an invariant whose code spells it differently
// from the way the library names it (a stream kept in a union and tested through a flag, say).
#define IXOR_ASSERT_AS(expr, text)                                                                    \
  (__builtin_expect(static_cast<bool>(expr), 1)                                                       \
       ? void(0)                                                                                      \
       : ::ixor::detail::AssertFail(text, ::ixor::detail::FileName(__FILE__), __LINE__, __PRETTY_FUNCTION__))
