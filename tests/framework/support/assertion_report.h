// Regular expressions for gtest death tests of IXOR_ASSERT.
#pragma once

#include <string>
#include <string_view>

namespace pictavo_test {

// `text` as a POSIX extended regular expression that matches it literally.
inline std::string EscapeRegex(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The standard assertion report of a failed IXOR_ASSERT: "<file>:<line>: <function>: Assertion `<expr>'
// failed." with our source's file name (no directories) and any line.
inline std::string AssertionReport(std::string_view file, std::string_view expr) {
  return "[: ]" + EscapeRegex(file) + ":[0-9]+: .*Assertion `" + EscapeRegex(expr) + "' failed";
}

}  // namespace pictavo_test
