// Loggers: child naming, captured lines, level control, the JSON log file, many threads at once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "slots.h"

namespace standin_test {
namespace {

using namespace std::string_literals;
using ixor_standin::CallCount;
using ixor_standin::LogLine;
using ixor_standin::RefCount;
using ixor_standin::SetLogLevelEnabled;
using ixor_standin::TakeLog;

class LoggerTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    root_ = RootLogger();
  }
  void TearDown() override {
    Release(root_);
    StandinTest::TearDown();
  }
  void* root_ = nullptr;
};

TEST_F(LoggerTest, ChildrenAreNewObjectsNamedAfterTheirPath) {
  int64_t before = ixor_standin::LiveObjects();
  // A child's name is its parent's name, a dot and the suffix, but the root's empty name adds no
  // dot: "b" under "com.example.a" gives "com.example.a.b". Asking twice for one name makes two
  // objects, hence three new ones in all.
  void* a = Child(root_, "com.example.a");
  void* again = Child(root_, "com.example.a");
  void* ab = Child(a, "b");
  EXPECT_NE(a, again);
  EXPECT_EQ(ixor_standin::LiveObjects(), before + 3);
  EXPECT_EQ(RefCount(a), 1u);
  for (void* logger : {root_, a, ab}) EXPECT_EQ(Consume(Log(logger, 1, "x")), "");
  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].logger, "");
  EXPECT_EQ(lines[1].logger, "com.example.a");
  EXPECT_EQ(lines[2].logger, "com.example.a.b");

  // A successful query adds a reference to ab, so it is released once here and once more in the
  // loop below.
  WordPair self = Query(ab, "com.ulmeda.ixor.ILogger", kILoggerHash);
  EXPECT_EQ(reinterpret_cast<void*>(self.value), ab);
  Release(ab);
  for (void* logger : {a, again, ab}) Release(logger);
  EXPECT_EQ(ixor_standin::LiveObjects(), before);
}

TEST_F(LoggerTest, CapturesTextBytesLevelAndTheAssociatedError) {
  void* logger = Child(root_, "cap");
  void* error = ixor_standin::MakeErrorObject("com.ulmeda.ixor.InvalidArgumentError", "Cannot make UI component");
  // The s suffix keeps the zero byte and what follows it; a plain literal would end there. The
  // bytes 80 and ff are not valid UTF-8 and must still come back unchanged.
  const std::string text = "bytes \x00 \x80\xff and \xe2\x82\xac"s;
  EXPECT_EQ(Consume(Log(logger, 3, text, error)), "");
  EXPECT_EQ(Consume(Log(logger, 0, "")), "");
  EXPECT_EQ(RefCount(error), 1u) << "the associated error is only borrowed";

  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text, text);
  EXPECT_TRUE(lines[0].hasError);
  EXPECT_EQ(lines[0].errorTypes, "com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_EQ(lines[0].errorMessage, "Cannot make UI component");
  EXPECT_EQ(lines[1].text, "");
  EXPECT_FALSE(lines[1].hasError);
  EXPECT_TRUE(TakeLog().empty()) << "taking the log clears it";
  Release(error);
  Release(logger);
}

TEST_F(LoggerTest, KeepsTheLineWhenTheAssociatedErrorCannotBeRead) {
  void* error = ixor_standin::MakeErrorObject("t", "the message");
  // The first getTypes call happens while Log reads the error, so this failure hits the capture
  // itself. Only the types are lost; the message and the line stay, and Log reports no error.
  ixor_standin::FailNth("getTypes", 1, "com.test.Broken");
  EXPECT_EQ(Consume(Log(root_, 2, "line", error)), "");
  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].hasError);
  EXPECT_EQ(lines[0].errorTypes, "");
  EXPECT_EQ(lines[0].errorMessage, "the message");
  Release(error);
}

TEST_F(LoggerTest, LevelsAreSetPerLoggerOrForAll) {
  void* a = Child(root_, "a");
  void* b = Child(root_, "b");
  auto enabled = [](void* logger, int level) {
    BoolPair r = IsEnabled(logger, level);
    EXPECT_EQ(r.error, nullptr);
    return r.value;
  };
  SetLogLevelEnabled("a", 1, false);
  EXPECT_FALSE(enabled(a, 1));
  EXPECT_TRUE(enabled(a, 2));
  EXPECT_TRUE(enabled(b, 1));

  // The empty name means all loggers here, although it is also the root logger's own name.
  SetLogLevelEnabled("", 0, false);
  for (void* logger : {root_, a, b}) EXPECT_FALSE(enabled(logger, 0));
  SetLogLevelEnabled("b", 0, true);  // one logger's own setting wins over the one for all
  EXPECT_TRUE(enabled(b, 0));
  SetLogLevelEnabled("", 1, true);  // a setting for all replaces the loggers' own
  EXPECT_TRUE(enabled(a, 1));

  // Level 0 is now off for all but b, so only b's line is captured. Dropping a line is not an
  // error.
  EXPECT_EQ(Consume(Log(a, 0, "dropped")), "");
  EXPECT_EQ(Consume(Log(b, 0, "kept")), "");
  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept");

  ixor_standin::ResetLogLevels();
  for (void* logger : {root_, a, b}) {
    for (int level = 0; level <= 4; ++level) EXPECT_TRUE(enabled(logger, level));
  }
  Release(a);
  Release(b);
}

// The raw answer is handed over as the byte it is, at every logger and level; the levels still decide
// what log captures, an armed failure still comes first, and a byte outside 0..255 hands back to the
// levels.
TEST_F(LoggerTest, IsEnabledCanAnswerARawByte) {
  void* a = Child(root_, "a");
  // Reads slot 4 as a byte, because a bool cannot properly hold answers such as 0x02 or 0xFE.
  auto raw = [](void* logger, int level) { return CallSlot<standin::BytePair>(logger, 4, level); };
  SetLogLevelEnabled("a", 1, false);
  for (int byte : {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF}) {
    SCOPED_TRACE(byte);
    ixor_standin::SetIsEnabledAnswer(byte);
    for (void* logger : {root_, a}) {
      for (int level : {0, 1, 4}) {
        standin::BytePair r = raw(logger, level);
        EXPECT_EQ(r.error, nullptr);
        EXPECT_EQ(r.value, byte);
      }
    }
  }
  // Six bytes, two loggers and three levels make 36 calls.
  EXPECT_EQ(CallCount("isEnabled"), 36u);

  // The raw answer is still 0xFF, yet a's disabled level 1 drops the first line: Log goes by the
  // levels, not by that answer.
  EXPECT_EQ(Consume(Log(a, 1, "dropped")), "");
  EXPECT_EQ(Consume(Log(a, 2, "kept")), "");
  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept");

  // The count starts when the failure is armed, so 1 means the next call, despite the 36 made
  // before.
  ixor_standin::FailNth("isEnabled", 1, "com.test.Broken");
  standin::BytePair failed = raw(a, 2);
  EXPECT_NE(failed.error, nullptr);
  EXPECT_EQ(failed.value, 0);
  Release(failed.error);

  for (int outside : {-1, 0x100}) {
    // A valid answer is set first so that the value outside the range has something to undo.
    // Afterwards level 1, disabled for a, gives 0 and level 2 gives 1.
    ixor_standin::SetIsEnabledAnswer(0xFF);
    ixor_standin::SetIsEnabledAnswer(outside);
    EXPECT_EQ(raw(a, 1).value, 0) << outside;
    EXPECT_EQ(raw(a, 2).value, 1) << outside;
  }
  ixor_standin::SetIsEnabledAnswer(0x02);
  ixor_standin::ClearIsEnabledAnswer();
  EXPECT_EQ(raw(a, 2).value, 1);
  Release(a);
}

TEST_F(LoggerTest, AppendsEachLineToTheLogFileAsJson) {
  char path[] = "/tmp/ixor-standin-log-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  void* logger = Child(root_, "com.\"quoted\"");
  void* error = ixor_standin::MakeErrorObject("com.ulmeda.ixor.ForeignError", "back\\slash");
  // The variable takes effect for lines logged while it is set, so the line logged after unsetenv
  // stays out of the file.
  setenv("IXOR_STANDIN_LOG_FILE", path, 1);
  EXPECT_EQ(Consume(Log(logger, 1, "tab\tnl\n\x01 \xc3\xa9"s)), "");
  EXPECT_EQ(Consume(Log(root_, 4, "fatal", error)), "");
  unsetenv("IXOR_STANDIN_LOG_FILE");
  EXPECT_EQ(Consume(Log(root_, 1, "not in the file")), "");

  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "{\"logger\":\"com.\\\"quoted\\\"\",\"level\":1,\"text\":\"tab\\u0009nl\\u000a\\u0001 "
            "\xc3\xa9\",\"error\":null}\n"
            "{\"logger\":\"\",\"level\":4,\"text\":\"fatal\",\"error\":{\"types\":\"com.ulmeda.ixor.ForeignError\","
            "\"message\":\"back\\\\slash\"}}\n");
  std::remove(path);
  Release(error);
  Release(logger);
}

// A process that logs without end keeps only the latest lines, in order.
TEST_F(LoggerTest, KeepsTheLatestLinesOnly) {
  constexpr int kKept = 65536;
  // Logs 0 to 65545. The ten oldest lines fall out, leaving "10" to "65545", while the call count
  // still includes them.
  for (int i = 0; i < kKept + 10; ++i) EXPECT_EQ(Consume(Log(root_, 1, std::to_string(i))), "");
  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), size_t{kKept});
  EXPECT_EQ(lines.front().text, "10");
  EXPECT_EQ(lines.back().text, std::to_string(kKept + 9));
  EXPECT_EQ(CallCount("log"), uint64_t{kKept + 10});
}

TEST_F(LoggerTest, ManyThreadsLogWithoutLosingOrReorderingLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  void* shared = Child(root_, "shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* own = Child(root_, "t" + std::to_string(t));
      for (int i = 0; i < kLines; ++i) {
        void* logger = i % 2 == 0 ? own : shared;
        if (IsEnabled(logger, 1).value) {
          EXPECT_EQ(Consume(Log(logger, 1, std::to_string(t) + ":" + std::to_string(i))), "");
        }
        // No logger has this name, so the settings change while other threads log, but no line may
        // be lost through it.
        if (i % 50 == 0) SetLogLevelEnabled("unrelated", i % 5, (i / 50) % 2 == 0);
      }
      Release(own);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<LogLine> lines = TakeLog();
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  // Holds the index expected next from each thread. Threads may interleave freely, but "3:17" must
  // come after "3:16" and before "3:18", even though a thread's lines alternate between two
  // loggers.
  std::vector<int> next(kThreads, 0);
  for (const LogLine& line : lines) {
    int t = std::stoi(line.text);
    int i = std::stoi(line.text.substr(line.text.find(':') + 1));
    EXPECT_EQ(i, next[t]) << "lines of one thread keep their order";
    next[t] = i + 1;
    EXPECT_EQ(line.logger, i % 2 == 0 ? "t" + std::to_string(t) : "shared");
  }
  EXPECT_EQ(CallCount("log"), uint64_t{kThreads * kLines});
  Release(shared);
}

}  // namespace
}  // namespace standin_test
