// labels: no-asan
// Heap use of a log line: none for an enabled line of up to 64 bytes of valid UTF-8, one realloc per
// doubling beyond, and a line cut where a growth fails. This program replaces malloc, realloc, calloc
// and operator new to count them (which the AddressSanitizer build cannot do).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "framework/log-inl.h"
#include "support/fake_logger.h"

extern "C" {
// glibc's own entry points to the real allocator. The replacements below must go through them,
// since calling malloc from malloc would recurse.
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void* __libc_calloc(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Only calls between StartCounting and StopCounting count, which keeps the tests' own strings and
// gtest's allocations out.
bool counting = false;
int mallocs = 0;
int reallocs = 0;
int callocs = 0;
int news = 0;
int failRealloc = 0;  // the n-th counted realloc from now fails

// Leaves failRealloc alone, so a test may set it before starting the count.
void StartCounting() {
  mallocs = reallocs = callocs = news = 0;
  counting = true;
}
int StopCounting() {
  counting = false;
  return mallocs + reallocs + callocs + news;
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  if (counting) ++mallocs;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  if (counting) ++callocs;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  if (counting) {
    ++reallocs;
    // A countdown: with 2, the first counted realloc succeeds and the second returns null, leaving
    // the old block valid. At 0 it is off, so later calls succeed again.
    if (failRealloc > 0 && --failRealloc == 0) return nullptr;
  }
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(size_t n) {
  if (counting) ++news;
  // Goes straight to glibc so that one new is not counted as a malloc too. A request for zero
  // bytes still needs a distinct pointer, hence the 1.
  if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

namespace {

using ixor::LogLevel;
using ixor::LogMessage;

TEST(LogHeap, EnabledLineOfSixtyFourBytesAllocatesNothing) {
  fake::FakeLogger logger;
  const std::string name = "ViewManager";
  StartCounting();
  {
    // The inner scope ends the message, and so delivers the line, before counting stops. The text
    // comes to 60 bytes, with the accented letter taking two.
    LogMessage m(logger.View(), LogLevel::INFO);
    if (m.IsEnabled()) {
      m.GetStream() << name << "::updateProps caf\xC3\xA9 width=" << 1920 << " height=" << 1080.5 << " ok=" << true;
    }
  }
  EXPECT_EQ(StopCounting(), 0);
  ASSERT_EQ(logger.logs, 1);
  EXPECT_EQ(logger.Last(), "ViewManager::updateProps caf\xC3\xA9 width=1920 height=1080.5 ok=1");
  EXPECT_LE(logger.lastSize, 64u);

  // Built before counting starts, because a string this long allocates for itself.
  const std::string exactly64(64, 'q');
  StartCounting();
  {
    LogMessage m(logger.View(), LogLevel::WARNING);
    if (m.IsEnabled()) m.GetStream() << exactly64;
  }
  EXPECT_EQ(StopCounting(), 0);
  EXPECT_EQ(logger.Last(), exactly64);
}

TEST(LogHeap, DisabledLineAllocatesNothing) {
  fake::FakeLogger logger;
  logger.enabled = false;
  StartCounting();
  {
    LogMessage m(logger.View(), LogLevel::DEBUG);
    // The 500-character string would allocate if it were built, so a count of 0 also shows that
    // the guard skips the arguments.
    if (m.IsEnabled()) m.GetStream() << std::string(500, 'x');
  }
  EXPECT_EQ(StopCounting(), 0);
  EXPECT_EQ(logger.logs, 0);
}

TEST(LogHeap, LongerLinesCostOneReallocPerDoubling) {
  fake::FakeLogger logger;
  struct Case {
    size_t length;
    int reallocs;
  } cases[] = {{65, 1}, {128, 1}, {129, 2}, {256, 2}, {257, 3}, {1000, 4}};
  // Room grows 64, 128, 256, 512, 1024: 129 bytes need two steps and 1000 need four. The first
  // step off the initial 64 bytes is a realloc as well, as the other counters stay 0.
  for (const Case& c : cases) {
    const std::string text(c.length, 'r');
    StartCounting();
    {
      LogMessage m(logger.View(), LogLevel::INFO);
      if (m.IsEnabled()) m.GetStream() << text;
    }
    StopCounting();
    EXPECT_EQ(reallocs, c.reallocs) << c.length;
    EXPECT_EQ(mallocs + callocs + news, 0) << c.length;
    EXPECT_EQ(logger.Last(), text);
  }
}

TEST(LogHeap, FailedGrowthCutsTheLineWhereItFailed) {
  fake::FakeLogger logger;
  const std::string text(300, 'g');
  struct Case {
    int failing;  // which growth fails
    size_t kept;
  } cases[] = {{1, 64}, {2, 128}, {3, 256}};
  // 300 bytes need three growths. If the second fails, the room stays at 128 and so does the text.
  // Later reallocs would succeed, so the missing suffix shows that the message itself stops taking
  // text after a failure.
  for (const Case& c : cases) {
    failRealloc = c.failing;
    StartCounting();
    {
      LogMessage m(logger.View(), LogLevel::INFO);
      if (m.IsEnabled()) m.GetStream() << text << "ignored after the failure";
    }
    StopCounting();
    failRealloc = 0;
    EXPECT_EQ(logger.Last(), text.substr(0, c.kept)) << c.failing;
  }
}

}  // namespace
