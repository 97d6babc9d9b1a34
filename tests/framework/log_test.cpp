// Log lines: the line buffer, writing through the stand-in's loggers, the level gate, failures, and
// the ways a message ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "framework/detail/error-impl.h"
#include "framework/log-inl.h"
#include "ixor_standin.h"
#include "support/fake_logger.h"

namespace {

using ixor::CxxLogger;
using ixor::LogLevel;
using ixor::LogMessage;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kInvalidArgument = "com.ulmeda.ixor.InvalidArgumentError";

// The buffer with its put area in view.
struct ProbeBuffer : LogMessage::Stream::Buffer {
  using std::streambuf::epptr;
  using std::streambuf::pbase;
  using std::streambuf::pptr;
  // Size of the whole put area, counted from its start and not from the write position, so it
  // changes only when the buffer grows.
  size_t Capacity() { return static_cast<size_t>(epptr() - pbase()); }
  // The area is inline when its start lies within the bytes of this object. Once the text has
  // moved to a separate block, pbase points outside that range.
  bool IsInline() {
    auto* self = reinterpret_cast<char*>(this);
    return pbase() >= self && pbase() < self + sizeof(*this);
  }
  // Copies by pointer and length, so zero bytes and unterminated text come through intact.
  std::string Text() const { return std::string(GetAv().data(), GetAv().size()); }
};

// Growth has to be lazy: the 64th byte fills the inline area without moving it, and only the 65th
// asks for a block. Growing one byte early would cost each 64-byte line an allocation.
TEST(LogBuffer, SixtyFourBytesStayInlineAndTheNextDoublesTheArea) {
  ProbeBuffer buffer;
  std::ostream out(&buffer);
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 64u);

  const std::string first(64, 'a');
  out << first;
  EXPECT_TRUE(buffer.IsInline()) << "a full inline area needs no block yet";
  EXPECT_EQ(buffer.Capacity(), 64u);

  out << 'b';
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 128u);
  EXPECT_EQ(buffer.Text(), first + "b");

  // 65 bytes are already in, so 63 more fill the 128-byte area exactly. The 'd' is byte 129 and
  // forces the step to 256, while the text written before it must survive the move.
  const std::string more(63, 'c');
  out << more << 'd';
  EXPECT_EQ(buffer.Capacity(), 256u);
  EXPECT_EQ(buffer.Text(), first + "b" + more + "d");
  EXPECT_TRUE(out.good());
}

// Each high byte where a growth happens, written one character at a time (sputc) and in bulk
// (xsputn): a byte taken for end-of-file would stop the stream there.
TEST(LogBuffer, HighBytesCrossGrowthBoundaries) {
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int value = 0x80; value <= 0xFF; ++value) {
    // Where char is signed, 0xFF becomes -1, the same value as end-of-file. Only a conversion
    // through unsigned char keeps the two apart.
    const char b = static_cast<char>(value);
    std::string text(300, 'x');
    // The offsets come in pairs around each capacity: 63 is the last byte of the 64-byte area and
    // 64 the first that needs more room. The pairs 127/128 and 255/256 do the same for the next
    // two sizes.
    for (size_t at : {63u, 64u, 127u, 128u, 255u, 256u}) text[at] = b;
    text += "tail";

    ProbeBuffer single;
    std::ostream one(&single);
    for (char c : text) one.put(c);
    EXPECT_TRUE(one.good()) << std::hex << value;
    EXPECT_EQ(single.Text(), text) << std::hex << value;

    ProbeBuffer bulk;
    std::ostream many(&bulk);
    // The pieces meet the boundaries differently. The first fills the inline area exactly, the
    // second (bytes 64 to 128) ends one byte past 128, and the last 175 bytes of the 304 run
    // across 256.
    many << text.substr(0, 64) << text.substr(64, 65) << text.substr(129);
    EXPECT_TRUE(many.good()) << std::hex << value;
    EXPECT_EQ(bulk.Text(), text) << std::hex << value;
  }
}

TEST(LoggerRecords, TheLibraryNamesItsTwoLoggers) {
  EXPECT_STREQ(ixor::imageLogger.name, "com.ulmeda.tavrin.uitoolkit.react.pictavo");
  EXPECT_STREQ(ixor::turboModuleLogger.name, "TavrinScript.TurboModule");
}

// constinit makes the compiler reject the record if it needed code at startup, so it can be used
// whatever the order of static initialisation. The tests share it, so its child may already be
// resolved when a test begins; tests that count objects write a warm-up message first.
constinit const CxxLogger testLogger{"pictavo.test"};

class LogTest : public ::testing::Test {
 protected:
  // Resetting on both sides lets a test leave its switches set. The disabled-level test, for
  // example, turns WARNING off and does not turn it back on.
  void SetUp() override { ixor_standin::ResetAll(); }
  void TearDown() override { ixor_standin::ResetAll(); }

  // Taking the log also empties it, so a second call in the same test sees just the lines written
  // since the first.
  static std::vector<ixor_standin::LogLine> Lines() { return ixor_standin::TakeLog(); }
};

TEST_F(LogTest, LinesReachTheNamedChildWithLevelAndText) {
  // The message lives for one pass of the loop, and its line goes out when it is destroyed at the
  // end of that pass. FATAL is left out because it would end the process.
  for (LogLevel level : {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING, LogLevel::ERROR}) {
    LogMessage m(testLogger, level);
    if (m.IsEnabled()) m.GetStream() << "level " << static_cast<int>(level) << " at " << 2.5 << '!';
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].logger, "pictavo.test");
    // The order of the levels in the loop matches their numbers, 0 for DEBUG up to 3 for ERROR, so
    // the index doubles as the expected level.
    EXPECT_EQ(lines[i].level, i);
    EXPECT_EQ(lines[i].text, "level " + std::to_string(i) + " at 2.5!");
    EXPECT_FALSE(lines[i].hasError);
  }
}

TEST_F(LogTest, TheLibraryLoggersWriteUnderTheirNames) {
  {
    // The inner blocks end each message before the log is taken; without them the lines would not
    // be there yet.
    LogMessage m(ixor::imageLogger, LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream() << "image";
  }
  {
    LogMessage m(ixor::turboModuleLogger, LogLevel::ERROR);
    if (m.IsEnabled()) m.GetStream() << "bridge";
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].logger, "com.ulmeda.tavrin.uitoolkit.react.pictavo");
  EXPECT_EQ(lines[0].text, "image");
  EXPECT_EQ(lines[1].logger, "TavrinScript.TurboModule");
  EXPECT_EQ(lines[1].text, "bridge");
}

TEST_F(LogTest, LongLineArrivesWhole) {
  std::string expected;
  {
    LogMessage m(testLogger, LogLevel::INFO);
    if (m.IsEnabled()) {
      std::ostream& out = m.GetStream();
      // The numbers 0 to 299 with their commas make 20 + 270 + 800 = 1090 bytes, so the line
      // outgrows the 64 inline bytes and several larger areas in many small writes.
      for (int i = 0; i < 300; ++i) {
        out << i << ',';
        expected += std::to_string(i) + ',';
      }
    }
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, expected);
}

// What decides is whether GetStream was called, not whether text was put in: taking the stream and
// adding nothing still gives a line, asking IsEnabled alone does not.
TEST_F(LogTest, EmptyLineIsWrittenButAnUntakenStreamWritesNothing) {
  {
    LogMessage m(testLogger, LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream();
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "");

  {
    LogMessage m(testLogger, LogLevel::INFO);
    EXPECT_TRUE(m.IsEnabled());
  }
  EXPECT_TRUE(Lines().empty());
}

// A piece whose formatting is counted.
struct Counted {
  int* calls;
};
// The count goes up through a pointer because the piece arrives as const. It shows that formatting
// ran even when no line is written.
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  ++*c.calls;
  return out << "counted";
}

TEST_F(LogTest, DisabledLevelFormatsAndWritesNothing) {
  // The switch covers one level of one logger, so the ERROR message further down still gets
  // through.
  ixor_standin::SetLogLevelEnabled("pictavo.test", static_cast<int>(LogLevel::WARNING), false);
  int calls = 0;
  {
    LogMessage m(testLogger, LogLevel::WARNING);
    // The if is what saves the formatting: the operands after GetStream are evaluated only when
    // the level is on.
    if (m.IsEnabled()) m.GetStream() << Counted{&calls};
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Lines().empty());

  {
    LogMessage m(testLogger, LogLevel::ERROR);
    if (m.IsEnabled()) m.GetStream() << Counted{&calls};
  }
  EXPECT_EQ(calls, 1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "counted");
}

TEST_F(LogTest, AssociatedErrorTravelsWithTheLine) {
  // The Ptr takes over the reference that the new object comes with and adds none, which is why
  // the count is back at exactly 1 once the message is gone.
  ixor::Ptr<ixor::detail::IError> error(
      static_cast<ixor::detail::IError*>(ixor_standin::MakeErrorObject(kInvalidArgument, "the cause")));
  {
    LogMessage m(testLogger, LogLevel::ERROR);
    if (m.IsEnabled()) m.GetStream(error) << "failed";
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "failed");
  EXPECT_TRUE(lines[0].hasError);
  EXPECT_EQ(lines[0].errorTypes, kInvalidArgument);
  EXPECT_EQ(lines[0].errorMessage, "the cause");
  EXPECT_EQ(ixor_standin::RefCount(error.get()), 1u) << "the line borrows the error";
}

TEST_F(LogTest, InvalidUtf8IsRepairedAndValidTextPassesUnchanged) {
  // Holds one valid sequence each of two, three and four bytes, so a repair that is too eager
  // would show.
  const std::string valid = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  // The first bad byte lies beyond the 64 inline bytes. 0xC3 needs a continuation byte and '(' is
  // none, so 0xC3 alone is replaced and '(' stays; 0xFF cannot occur in UTF-8 at all. Each bad
  // byte becomes three, taking the text from 143 to 147 bytes.
  const std::string longBroken = std::string(70, 'z') + "\xC3(" + std::string(70, 'y') + "\xFF";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A\xC3", "A\xEF\xBF\xBD"},
      {valid, valid},
      {longBroken, std::string(70, 'z') + "\xEF\xBF\xBD(" + std::string(70, 'y') + "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    LogMessage m(testLogger, LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream() << c.in;
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i].text, cases[i].out) << i;
}

// The answer is the low bit of the byte the logger returns: a stray high bit neither enables a line
// nor disables one. A disabled answer formats and writes nothing, and the next line is written.
TEST_F(LogTest, IsEnabledReadsTheLowBitOfTheLoggersByte) {
  // 0x02 and 0xFE are not zero but have the low bit clear, so a plain test against zero would
  // wrongly enable them.
  const struct {
    int byte;
    bool enabled;
  } answers[] = {{0x00, false}, {0x01, true}, {0x02, false}, {0x03, true}, {0xFE, false}, {0xFF, true}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.byte);
    ixor_standin::ResetCounts();
    ixor_standin::SetIsEnabledAnswer(answer.byte);
    int calls = 0;
    // Starts as the opposite of the expected answer, so the check below passes only if IsEnabled
    // really supplied the value.
    bool enabled = !answer.enabled;
    {
      LogMessage m(testLogger, LogLevel::INFO);
      enabled = m.IsEnabled();
      if (enabled) m.GetStream() << Counted{&calls};
    }
    EXPECT_EQ(enabled, answer.enabled);
    EXPECT_EQ(calls, answer.enabled ? 1 : 0);
    EXPECT_EQ(ixor_standin::CallCount("log"), answer.enabled ? 1u : 0u);
    // This also empties the log, which lets the next check count just the line that follows.
    EXPECT_EQ(Lines().size(), answer.enabled ? 1u : 0u);

    ixor_standin::ClearIsEnabledAnswer();
    {
      LogMessage m(testLogger, LogLevel::INFO);
      if (m.IsEnabled()) m.GetStream() << "next";
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "next");
  }
}

// A logger whose isEnabled fails loses that line only: nothing throws, nothing is formatted, the
// error object is given back, and the next line is written. At every level the caller logs at.
TEST_F(LogTest, IsEnabledErrorLosesOnlyThatLine) {
  {
    LogMessage warm(testLogger, LogLevel::INFO);  // the child exists before counting objects
  }
  for (LogLevel level : {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING, LogLevel::ERROR}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Taken afresh for each level, after the warm-up, so any difference comes from the error
    // object of this pass.
    const int64_t live = ixor_standin::LiveObjects();
    // Only the next isEnabled call fails; the second message of this pass gets a normal answer.
    ixor_standin::FailNth("isEnabled", 1, kInvalidArgument, "level unknown");
    int calls = 0;
    bool enabled = true;
    {
      LogMessage m(testLogger, level);
      enabled = m.IsEnabled();
      if (enabled) m.GetStream() << Counted{&calls};
    }
    EXPECT_FALSE(enabled);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(ixor_standin::LiveObjects(), live) << "the returned error object was released";

    {
      LogMessage m(testLogger, level);
      if (m.IsEnabled()) m.GetStream() << "next";
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "next");
  }
}

// Code that logs from a noexcept path (a destructor, an entry point) goes on past a failing logger.
TEST_F(LogTest, FailingLoggerDoesNotStopANoexceptCaller) {
  // An exception leaving this lambda would call std::terminate, so getting 42 back is itself the
  // proof that nothing escaped.
  auto logAndGoOn = []() noexcept {
    LogMessage m(testLogger, LogLevel::ERROR);
    if (m.IsEnabled()) m.GetStream() << "report";
    return 42;
  };
  ixor_standin::FailNth("isEnabled", 1, kInvalidArgument);
  EXPECT_EQ(logAndGoOn(), 42);
  // This failure happens later than the first one: the line is written while m is destroyed, after
  // the return value is set, so the destructor has to swallow it.
  ixor_standin::FailNth("log", 1, kInvalidArgument);
  EXPECT_EQ(logAndGoOn(), 42);
  EXPECT_TRUE(Lines().empty());
  // No failure is pending for this third call, so its line is the single one expected below.
  EXPECT_EQ(logAndGoOn(), 42);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogTest, FailedWriteLosesOnlyThatLine) {
  {
    LogMessage warm(testLogger, LogLevel::INFO);  // the child exists before counting objects
  }
  const int64_t live = ixor_standin::LiveObjects();
  ixor_standin::FailNth("log", 1, kInvalidArgument);
  // The first pass uses up the failure and the second goes through. Two log calls in total show
  // that the lost line was not tried again.
  for (const char* text : {"lost", "kept"}) {
    LogMessage m(testLogger, LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream() << text;
  }
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept");
  EXPECT_EQ(ixor_standin::CallCount("log"), 2u);
  EXPECT_EQ(ixor_standin::LiveObjects(), live) << "the returned error object was released";
}

TEST_F(LogTest, FirstUseLooksTheChildUpOnceAndKeepsOneReference) {
  // Needs a record of its own, since testLogger may have been resolved by an earlier test.
  static constinit const CxxLogger fresh{"pictavo.test.fresh"};
  ASSERT_EQ(fresh.logger.load(), nullptr);

  ixor_standin::FailNth("getChild", 1, kInvalidArgument);
  EXPECT_THROW(fresh.GetLogger(), ixor::errors::InvalidArgumentError<>);
  EXPECT_EQ(fresh.logger.load(), nullptr) << "a failed lookup leaves the record unresolved";

  // Counted after the failed lookup, so the one extra object expected later is the child itself.
  const int64_t live = ixor_standin::LiveObjects();
  for (int i = 0; i < 3; ++i) {
    LogMessage m(fresh, LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream() << i;
  }
  EXPECT_EQ(ixor_standin::CallCount("getChild"), 2u) << "one failed, one found the child";
  ixor::ILogger* child = fresh.logger.load();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(fresh.GetLogger().get(), child);
  EXPECT_EQ(ixor_standin::RefCount(child), 1u) << "the record's reference, and no other";
  EXPECT_EQ(ixor_standin::LiveObjects(), live + 1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].logger, "pictavo.test.fresh");
}

// --- ways a message ends the process ------------------------------------------------------------------

class LogDeathTest : public LogTest {
 protected:
  void SetUp() override {
    // A fresh process per death test: the missing-process case needs one that never found it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogTest::SetUp();
  }
};

// With echo on, the fake logger prints its line to stderr, which EXPECT_DEATH compares with the
// pattern. The 4 is the number of FATAL, one above ERROR.
TEST_F(LogDeathTest, FatalEndsTheProcessAfterItsLine) {
  EXPECT_DEATH(
      {
        fake::FakeLogger logger;
        logger.echo = true;
        LogMessage m(logger.View(), LogLevel::FATAL);
        if (m.IsEnabled()) m.GetStream() << "going down";
      },
      "fake log 4: going down");
}

// Three ways to have no line: the level is off, the stream is not taken, or isEnabled fails.
// EXPECT_DEATH still demands that the process ends, and the matcher checks what must be absent
// from stderr.
TEST_F(LogDeathTest, FatalEndsTheProcessAlsoWithoutALine) {
  EXPECT_DEATH(
      {
        fake::FakeLogger logger;
        logger.echo = true;
        logger.enabled = false;
        LogMessage m(logger.View(), LogLevel::FATAL);
        if (m.IsEnabled()) m.GetStream() << "going down";
      },
      Not(HasSubstr("fake log")));
  EXPECT_DEATH(
      {
        fake::FakeLogger logger;
        logger.echo = true;
        LogMessage m(logger.View(), LogLevel::FATAL);
        (void)m.IsEnabled();
      },
      Not(HasSubstr("fake log")));
  // isEnabled fails: the line is lost, and the message still aborts.
  EXPECT_DEATH(
      {
        ixor_standin::FailNth("isEnabled", 1, kInvalidArgument);
        {
          LogMessage m(testLogger, LogLevel::FATAL);
          if (m.IsEnabled()) m.GetStream() << "going down";
        }
        std::fprintf(stderr, "survived\n");
      },
      Not(HasSubstr("survived")));
}

// The first line on a logger whose lookup fails ends the process through the library's terminate.
TEST_F(LogDeathTest, FailedLookupTerminatesAtTheFirstLine) {
  // Captureless lambdas convert to plain function pointers, which keeps the table simple. Each one
  // breaks a different step of the lookup.
  struct Case {
    const char* why;
    void (*arrange)();
  } cases[] = {
      {"no process object", [] { ixor_standin::SetProcessAvailable(false); }},
      {"no logger interface", [] { ixor_standin::SetProcessOffersLogger(false); }},
      {"getChild fails", [] { ixor_standin::FailNth("getChild", 1, kInvalidArgument); }},
  };
  // The arrangement runs only in the child process of its death test, so the cases do not disturb
  // each other and need no undoing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The pattern is anchored at both ends, so the terminate message must be everything the child
    // prints. GetLogger itself throws on such a failure; through a message the same failure ends
    // the process.
    EXPECT_DEATH(
        {
          static constinit const CxxLogger unresolved{"pictavo.test.unresolved"};
          c.arrange();
          LogMessage m(unresolved, LogLevel::INFO);
          if (m.IsEnabled()) m.GetStream() << "never";
        },
        "^Ixor terminate called\n$");
  }
}

}  // namespace
