// The stand-in's process-wide state: call counts, armed failures, log capture and levels, switches.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "ixor_standin.h"
#include "standin-internal.h"

namespace ixor_standin {
namespace internal {
namespace {

// Holds the switches, counters and captured data through which a test steers and observes the
// runtime. Control functions arm failures or set switches; the runtime's calls pick them up
// through EnterOp and the small query functions, and leave counts, log lines and registrations to
// be read back. Everything lives in one State, created on first use. Its mutex guards the
// containers and the registration fields, while flags and counters are atomics that can be read
// without it. The mutex is not recursive, so code holding it must not call a function here that
// locks.
constexpr int kOpCount = static_cast<int>(Op::Count);
// Indexed by the value of Op, so the order must follow the enum. These are also the names that
// FailNth and CallCount accept; a missing last entry would compile as a null pointer and break the
// comparison in OpIndex.
constexpr std::array<const char*, kOpCount> kOpNames = {
    "IxorRegisterDso",
    "IxorGetProcessObject",
    "IxorErrorSearch",
    "IxorArrayChangeCapacity",
    "IxorArrayFinishDestroy",
    "getComponent",
    "makeError",
    "getTypes",
    "getMessage",
    "log",
    "isEnabled",
    "getChild",
    "tryQueryInterface",
};

int OpIndex(const std::string& name) {
  for (int i = 0; i < kOpCount; ++i) {
    if (name == kOpNames[i]) return i;
  }
  return -1;
}

struct ArmedFailure {
  // With 1, the next call of the operation fails.
  int remaining;  // calls to go, this one included
  std::string types;
  std::string message;
};

// A process that logs for as long as it runs (node keeps its lines in the log file, and nobody takes
// them here) keeps only the latest lines.
constexpr size_t kMaxCapturedLines = 65536;

struct DsoLoads {
  uint64_t count = 0;
  const void* last = nullptr;
};

// Never destroyed: the library keeps loggers for the life of the process and may log from its own
// exit-time code, after the stand-in's statics would be gone.
struct State {
  std::mutex mu;
  std::array<std::atomic<uint64_t>, kOpCount> counts{};
  // The number of entries in all `armed` lists together; it changes under `mu` along with them.
  std::atomic<int> armedTotal{0};  // lets unarmed calls skip the lock
  std::atomic<int> nullMakeErrorIn{0};  // > 0: the n-th next makeError answers null without error
  std::array<std::vector<ArmedFailure>, kOpCount> armed;
  std::vector<const void*> injected;  // error objects of fired failures, for identity checks
  std::deque<LogLine> log;  // at most kMaxCapturedLines, the oldest dropped first
  std::map<int, bool> levels;                                            // every logger, by level; absent = enabled
  // std::less<> lets IsLevelEnabled search with a string_view without building a string.
  std::map<std::string, std::map<int, bool>, std::less<>> loggerLevels;  // overrides per logger
  std::atomic<bool> processAvailable{true};
  std::atomic<bool> offersLogger{true};
  std::atomic<bool> holeDone{true};
  std::atomic<int> isEnabledRaw{-1};  // 0..255: the byte every isEnabled answers; -1: the levels answer
  std::atomic<int64_t> live{0};
  const void* lastDso = nullptr;
  uint64_t dsoCount = 0;
  std::map<const void*, DsoLoads> dsoByBase;

  State() { ApplyLevelEnvironment(); }

  // Runs once, when State is created, so ResetLogLevels drops its effect for the rest of the
  // process.
  void ApplyLevelEnvironment() {
    const char* text = std::getenv("IXOR_STANDIN_LOG_LEVEL");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    // Text left after the number, as in "3x", makes the whole value ignored.
    if (*end != '\0') {
      std::fprintf(stderr, "ixor stand-in: IXOR_STANDIN_LOG_LEVEL=%s is not a number; ignored\n", text);
      return;
    }
    // The value is the lowest level left on: 3 turns off levels 0, 1 and 2, while 9 turns off all
    // five and 0 or less none.
    for (int level = 0; level < 5 && level < n; ++level) levels[level] = false;
  }
};

State& S() {
  static State* state = new State;
  return *state;
}

void AppendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out->append(buf);
    } else {
      out->push_back(static_cast<char>(c));  // UTF-8 passes through as it is
    }
  }
  out->push_back('"');
}

// One JSON object per line, written with a single append so that lines of concurrent writers (threads
// or processes sharing the file) do not interleave.
void WriteLogFileLine(const LogLine& line) {
  // Read again for each line, so the file can be switched while the process runs; unset or empty
  // means no file.
  const char* path = std::getenv("IXOR_STANDIN_LOG_FILE");
  if (path == nullptr || *path == '\0') return;
  std::string json = "{\"logger\":";
  AppendJsonString(&json, line.logger);
  json += ",\"level\":" + std::to_string(line.level) + ",\"text\":";
  AppendJsonString(&json, line.text);
  json += ",\"error\":";
  if (line.hasError) {
    json += "{\"types\":";
    AppendJsonString(&json, line.errorTypes);
    json += ",\"message\":";
    AppendJsonString(&json, line.errorMessage);
    json += "}";
  } else {
    json += "null";
  }
  json += "}\n";
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "ixor stand-in: cannot open IXOR_STANDIN_LOG_FILE %s (errno %d)\n", path, errno);
    return;
  }
  const char* p = json.data();
  size_t left = json.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // An interrupted write is retried, and a short one goes on with the bytes that remain. A
    // result of 0 ends the loop as an error does, rather than spinning.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "ixor stand-in: cannot write IXOR_STANDIN_LOG_FILE %s (errno %d)\n", path, errno);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

bool TakeNullMakeError() noexcept {
  State& s = S();
  int n = s.nullMakeErrorIn.load(std::memory_order_relaxed);
  while (n > 0) {
    // A failed exchange reloads n, so concurrent calls each take a different step of the
    // countdown. Starting from 3, two calls get false, and the one that moves 1 to 0 gets true.
    if (s.nullMakeErrorIn.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

// Counts the call first, so a call that is made to fail is counted too. Then every failure armed
// for this operation moves one call closer, and at most one fires.
void* EnterOp(Op op) noexcept {
  State& s = S();
  int i = static_cast<int>(op);
  s.counts[i].fetch_add(1, std::memory_order_relaxed);
  // The acquire load pairs with the release in FailNth. With nothing armed, a call costs two
  // atomic operations and no lock.
  if (s.armedTotal.load(std::memory_order_acquire) == 0) return nullptr;
  std::string types, message;
  bool fire = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    auto& list = s.armed[i];
    for (auto it = list.begin(); it != list.end();) {
      // Failures armed with 1 and 3 fire on the first and third call. When two run out on the same
      // call, the one armed first is used and the other is dropped with it.
      if (--it->remaining > 0) {
        ++it;
        continue;
      }
      if (!fire) {
        fire = true;
        types = std::move(it->types);
        message = std::move(it->message);
      }
      it = list.erase(it);
      s.armedTotal.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  if (!fire) return nullptr;
  // Made with the lock released, so that nothing reached from here can meet a mutex this thread
  // already holds.
  void* error = NewErrorOrAbort(types, message);
  std::lock_guard<std::mutex> lock(s.mu);
  // Keeps the address alone and takes no reference; it serves for comparison and may outlive the
  // object.
  s.injected.push_back(error);
  return error;
}

// The logger's own setting for this level wins, then the setting for all loggers, then enabled. A
// logger with an override for level 1 only still follows the common setting at level 2.
bool IsLevelEnabled(std::string_view logger, int level) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (auto own = s.loggerLevels.find(logger); own != s.loggerLevels.end()) {
    if (auto it = own->second.find(level); it != own->second.end()) return it->second;
  }
  auto it = s.levels.find(level);
  return it == s.levels.end() || it->second;
}

void CaptureLine(std::string logger, int level, std::string text, bool hasError, std::string errorTypes,
                 std::string errorMessage) {
  State& s = S();
  LogLine line{std::move(logger), level, std::move(text), hasError, std::move(errorTypes), std::move(errorMessage)};
  std::lock_guard<std::mutex> lock(s.mu);
  // Written before the line is moved into the deque, and under the lock, so that within this
  // process the file and the captured log keep the same order.
  WriteLogFileLine(line);
  if (s.log.size() >= kMaxCapturedLines) s.log.pop_front();
  s.log.push_back(std::move(line));
}

int IsEnabledRawAnswer() noexcept { return S().isEnabledRaw.load(std::memory_order_relaxed); }

bool HoleDone() noexcept { return S().holeDone.load(std::memory_order_relaxed); }
bool ProcessAvailable() noexcept { return S().processAvailable.load(std::memory_order_relaxed); }
bool ProcessOffersLogger() noexcept { return S().offersLogger.load(std::memory_order_relaxed); }
void ObjectMade() noexcept { S().live.fetch_add(1, std::memory_order_relaxed); }
void ObjectGone() noexcept { S().live.fetch_sub(1, std::memory_order_relaxed); }

void NoteDsoRegistration(const void* record) noexcept {
  State& s = S();
  // Attributes the record to the shared object it lies in, so that a load can be checked on its own.
  Dl_info info{};
  // dladdr answers 0 for an address in no loaded object; such records are gathered under the null
  // base.
  const void* base = dladdr(record, &info) != 0 ? info.dli_fbase : nullptr;
  std::lock_guard<std::mutex> lock(s.mu);
  s.lastDso = record;
  ++s.dsoCount;
  // The map may have to allocate, and an exception leaving this noexcept function would end the
  // process. The latest record and the total are already updated by then.
  try {
    DsoLoads& loads = s.dsoByBase[base];
    ++loads.count;
    loads.last = record;
  } catch (...) {
    // Out of memory: the load check reports this library as unregistered.
  }
}

// Looks up without inserting, so asking about an unknown base leaves no entry. `lastRecord` must
// not be null, as it is written in both cases.
uint64_t DsoRegistrationsAt(const void* base, const void** lastRecord) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.dsoByBase.find(base);
  if (it == s.dsoByBase.end()) {
    *lastRecord = nullptr;
    return 0;
  }
  *lastRecord = it->second.last;
  return it->second.count;
}

}  // namespace internal

using namespace internal;

std::vector<LogLine> TakeLog() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<LogLine> out(std::make_move_iterator(s.log.begin()), std::make_move_iterator(s.log.end()));
  // Moving the lines out leaves emptied elements behind, which would otherwise be returned again
  // by the next call.
  s.log.clear();
  return out;
}

void ClearLog() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.log.clear();
}

void SetLogLevelEnabled(const std::string& logger, int level, bool enabled) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (logger.empty()) {
    s.levels[level] = enabled;
    // Overrides win in IsLevelEnabled, so they have to go for the common setting to reach every
    // logger. Only this level is erased; a logger's other levels stay, and a later call can
    // override it again.
    for (auto& [name, own] : s.loggerLevels) own.erase(level);
  } else {
    s.loggerLevels[logger][level] = enabled;
  }
}

// With both maps empty every level of every logger is enabled.
void ResetLogLevels() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.levels.clear();
  s.loggerLevels.clear();
}

// Anything outside 0..255 becomes -1 and hands the answer back to the levels, so 256 clears the
// override instead of being cut to a byte.
void SetIsEnabledAnswer(int byte) { S().isEnabledRaw.store(byte >= 0 && byte <= 0xFF ? byte : -1); }
void ClearIsEnabledAnswer() { SetIsEnabledAnswer(-1); }

void SetProcessAvailable(bool available) { S().processAvailable.store(available); }
void SetProcessOffersLogger(bool offers) { S().offersLogger.store(offers); }
void SetHoleDone(bool done) { S().holeDone.store(done); }

// n counts calls from now on, not from the start of the process: after 10 calls, n = 2 fails the
// 12th. An unknown name or an n below 1 is ignored without notice.
void FailNth(const std::string& op, int n, const std::string& errorTypes, const std::string& message) {
  int i = OpIndex(op);
  if (i < 0 || n < 1) return;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.armed[i].push_back(ArmedFailure{n, errorTypes, message});
  // Raised after the entry is in the list and before the lock is released, so EnterOp cannot lower
  // the total for an entry not yet counted.
  s.armedTotal.fetch_add(1, std::memory_order_release);
}

void AnswerNullMakeErrorNth(int n) { S().nullMakeErrorIn.store(n > 0 ? n : 0, std::memory_order_relaxed); }

// Also forgets the addresses of errors already injected, without releasing those objects. The
// lists and their total are cleared under one lock, so they cannot drift apart.
void ClearFailures() {
  State& s = S();
  s.nullMakeErrorIn.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(s.mu);
  for (auto& list : s.armed) list.clear();
  s.injected.clear();
  s.armedTotal.store(0, std::memory_order_release);
}

std::vector<const void*> InjectedErrors() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.injected;
}

uint64_t CallCount(const std::string& op) {
  int i = OpIndex(op);
  return i < 0 ? 0 : S().counts[i].load(std::memory_order_relaxed);
}

void ResetCounts() {
  for (auto& count : S().counts) count.store(0, std::memory_order_relaxed);
}

int64_t LiveObjects() { return S().live.load(std::memory_order_relaxed); }

const void* LastDsoRegistration() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.lastDso;
}

uint64_t DsoRegistrationCount() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.dsoCount;
}

// Components go first, so that lines logged or calls counted during their release are wiped by the
// steps after it. The live-object count and the library registrations are kept, and the
// environment's log level is not applied again.
void ResetAll() {
  ClearComponents();
  ClearLog();
  ResetLogLevels();
  ClearIsEnabledAnswer();
  ClearFailures();
  ResetCounts();
  SetProcessAvailable(true);
  SetProcessOffersLogger(true);
  SetHoleDone(true);
  SetTracing(false);
  (void)TakeTrace();
}

}  // namespace ixor_standin
