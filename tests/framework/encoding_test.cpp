// UTF-8 repair: what each kind of broken input becomes, that valid text is left alone, and that the
// walk stops where its sink says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/detail/encoding-inl.h"

namespace {

using ixor::detail::CopyReplacingInvalidUtf8;
using ixor::detail::IsValidUtf8;
using ixor::detail::ReplaceInvalidUtf8;

// U+FFFD in UTF-8. It is a macro so that it can be joined to neighbouring literals, as in "A" R.
#define R "\xEF\xBF\xBD"

struct Case {
  const char* why;
  std::string in;
  std::string out;
};

// Sequences cut off by the end of the input cost one replacement per byte, so E2 82 gives two.
// Sequences that are broken by a later byte, overlong, surrogate or too high cost one as a whole:
// E2 82 before C3 gives one, and so does F0 80 80 80. Some literals are split because a hex escape
// would otherwise swallow a following letter such as b.
const Case kCases[] = {
    {"empty", "", ""},
    {"ASCII with a NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"two-byte U+0080", "\xC2\x80", "\xC2\x80"},
    {"two-byte U+07FF", "\xDF\xBF", "\xDF\xBF"},
    {"three-byte U+20AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"last before the surrogates U+D7FF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"first after the surrogates U+E000", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"four-byte U+1F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"highest U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"lead at the end after ASCII", "A\xC3", "A" R},
    {"lead before ASCII", "\xC3\x41", R "\x41"},
    {"three-byte lead with one byte left", "\xE2\x41", R "\x41"},
    {"three-byte lead with one continuation left", "\xE2\x82", R R},
    {"four-byte lead with two continuations left", "abc\xF0\x9F\x98", "abc" R R R},
    {"three-byte lead broken by ASCII mid-way", "\xE2\x41\x42", R "\x41\x42"},
    {"broken by a new lead", "\xE2\x82\xC3\xA9", R "\xC3\xA9"},
    {"overlong two-byte", "\xC0\x80", R},
    {"overlong two-byte C1", "\xC1\xBF", R},
    {"overlong three-byte", "\xE0\x80\x80", R},
    {"overlong four-byte", "\xF0\x80\x80\x80", R},
    {"high surrogate", "\xED\xA0\x80", R},
    {"low surrogate", "\xED\xBF\xBF", R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R},
    {"F5 lead", "\xF5\x80\x80\x80", R},
    {"five-byte lead", "\xF8\x41", R "\x41"},
    {"FE and FF", "\xFE\xFF", R R},
    {"lone continuation", "\x80", R},
    {"continuations after a complete sequence", "\xC3\xA9\x80\xBF", "\xC3\xA9" R R},
    {"mixed", "a\xE2\x82\xAC" "b\xC3(", "a\xE2\x82\xAC" "b" R "("},
};

std::string Hex(const std::string& s) {
  std::string out;
  // Two digits, a space and the terminator.
  char buf[4];
  // Unsigned, because a negative char would be widened and print as FFFFFFxx.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

TEST(Utf8Repair, TableOfInputs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const ixor::ArrayView<const char> in(c.in.data(), c.in.size());
    const ixor::String repaired = CopyReplacingInvalidUtf8(in);
    EXPECT_EQ(Hex(std::string(repaired.data(), repaired.size())), Hex(c.out));
    // A row whose two strings are equal is valid text, so the table serves as the expectation for
    // the validity check too.
    EXPECT_EQ(IsValidUtf8(in), c.in == c.out);
  }
}

TEST(Utf8Repair, LongTextGrowsTheCopy) {
  std::string in, out;
  // Each round adds 3 bytes of input and 5 of output, so 1500 bytes become 2500 and a copy sized
  // for the input would be too small.
  for (int i = 0; i < 500; ++i) {
    in += "ok\xFF";
    out += "ok" R;
  }
  const ixor::String repaired = CopyReplacingInvalidUtf8(ixor::ArrayView<const char>(in.data(), in.size()));
  EXPECT_EQ(std::string(repaired.data(), repaired.size()), out);
}

TEST(Utf8Repair, SinkSeesPiecesInOrderAndCanStopTheWalk) {
  const std::string in = "a\xFF" "b\xC3\xA9" "c";
  std::vector<std::pair<std::string, bool>> pieces;
  // The sink's result steers the walk: false goes on, true stops it.
  auto record = [&](ixor::StringView piece, bool replaced) {
    pieces.emplace_back(piece.str(), replaced);
    return false;
  };
  ReplaceInvalidUtf8(in.data(), in.data() + in.size(), record, "?");
  // Valid multi-byte text may reach the sink in parts, here C3 and A9 on their own, so a sink must
  // not take a piece for a whole character.
  const std::vector<std::pair<std::string, bool>> all = {
      {"a", false}, {"?", true}, {"b", false}, {"\xC3", false}, {"\xA9", false}, {"c", false}};
  EXPECT_EQ(pieces, all);

  pieces.clear();
  // With no fourth argument the replacement is U+FFFD. This sink returns true at the first
  // replacement, so nothing after it is delivered.
  ReplaceInvalidUtf8(in.data(), in.data() + in.size(), [&](ixor::StringView piece, bool replaced) {
    pieces.emplace_back(piece.str(), replaced);
    return replaced;
  });
  const std::vector<std::pair<std::string, bool>> untilFirst = {{"a", false}, {R, true}};
  EXPECT_EQ(pieces, untilFirst);
}

}  // namespace
