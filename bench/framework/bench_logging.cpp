// Log lines against what they stand for, both sides on one non-allocating fake logger reached through
// its table and found where a log site finds it, in its logger record: a disabled line against a bare
// isEnabled call, and an enabled line of up to 64 bytes against the same line formatted into a
// std::ostringstream and handed to log. A pair is
// "<pair>/subject" and "<pair>/baseline", with its target ratio in the context as "target:<pair>".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "framework/log-inl.h"
#include "standin_abi.h"

namespace {

using ixor::CxxLogger;
using ixor::ILogger;
using ixor::LogLevel;
using ixor::LogMessage;
using ixor::detail::AbiPair;

// Lines from INFO up are enabled; log copies the text into a fixed buffer.
struct FakeLogger {
  const void* const* table;
  char last[256];
  uint64_t size = 0;
};

void NoCount(void*) noexcept {}
AbiPair<uint64_t> NoQuery(void*, const char*, uint64_t, int32_t, int32_t) noexcept { return {0, nullptr}; }
void* FakeLog(void* self, int32_t, const char* text, uint64_t size, void*) noexcept {
  auto* logger = static_cast<FakeLogger*>(self);
  logger->size = size < sizeof logger->last ? size : sizeof logger->last;
  std::memcpy(logger->last, text, logger->size);
  return nullptr;
}
AbiPair<uint8_t> FakeIsEnabled(void*, int32_t level) noexcept {
  return {static_cast<uint8_t>(level >= static_cast<int32_t>(LogLevel::INFO) ? 1 : 0), nullptr};
}
AbiPair<void*> NoChild(void*, const char*, uint64_t) noexcept { return {nullptr, nullptr}; }

const void* const kLoggerTable[6] = {
    reinterpret_cast<const void*>(&NoCount), reinterpret_cast<const void*>(&NoCount),
    reinterpret_cast<const void*>(&NoQuery), reinterpret_cast<const void*>(&FakeLog),
    reinterpret_cast<const void*>(&FakeIsEnabled), reinterpret_cast<const void*>(&NoChild)};

FakeLogger fakeLogger{kLoggerTable, {}};
// A record as the library's own, already resolved to the fake: the log sites below are real ones.
constinit const CxxLogger benchLogger{"bench"};

using IsEnabledFn = AbiPair<uint8_t> (*)(void*, int32_t) noexcept;
using LogFn = void* (*)(void*, int32_t, const char*, uint64_t, void*) noexcept;

// ---- a disabled line against a bare isEnabled call ---------------------------------------------------

void DisabledLine(benchmark::State& state) {
  int64_t id = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(id);
    LogMessage m(benchLogger, LogLevel::DEBUG);
    if (m.IsEnabled()) m.GetStream() << "never formatted " << id;
  }
}
BENCHMARK(DisabledLine)->Name("log_disabled/subject");

// The logger as the record holds it, with the same acquire load as a log site.
void* RecordedLogger() { return benchLogger.logger.load(std::memory_order_acquire); }

void BareIsEnabled(benchmark::State& state) {
  for (auto _ : state) {
    void* logger = RecordedLogger();
    AbiPair<uint8_t> enabled = standin::SlotOf<IsEnabledFn>(logger, 4)(logger, static_cast<int32_t>(LogLevel::DEBUG));
    benchmark::DoNotOptimize(enabled);
  }
}
BENCHMARK(BareIsEnabled)->Name("log_disabled/baseline");

// ---- an enabled line of up to 64 bytes against std::ostringstream ------------------------------------

const std::string kWhat = "ViewManager::updateProps";

void EnabledLine(benchmark::State& state) {
  int64_t id = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(id);
    LogMessage m(benchLogger, LogLevel::INFO);
    if (m.IsEnabled()) m.GetStream() << kWhat << " view " << id << " width " << 1920 << " height " << 1080.5;
  }
  if (fakeLogger.size > 64) state.SkipWithError("the line is longer than 64 bytes");
}
BENCHMARK(EnabledLine)->Name("log_enabled_64/subject");

void OstringstreamLine(benchmark::State& state) {
  int64_t id = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(id);
    void* logger = RecordedLogger();
    if ((standin::SlotOf<IsEnabledFn>(logger, 4)(logger, static_cast<int32_t>(LogLevel::INFO)).value & 1) != 0) {
      std::ostringstream out;
      out << kWhat << " view " << id << " width " << 1920 << " height " << 1080.5;
      const std::string text = out.str();
      standin::SlotOf<LogFn>(logger, 3)(logger, static_cast<int32_t>(LogLevel::INFO), text.data(), text.size(), nullptr);
    }
  }
}
BENCHMARK(OstringstreamLine)->Name("log_enabled_64/baseline");

}  // namespace

int main(int argc, char** argv) {
  benchLogger.logger.store(reinterpret_cast<ILogger*>(&fakeLogger));
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("target:log_disabled", "1.2");
  benchmark::AddCustomContext("target:log_enabled_64", "1.0");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
