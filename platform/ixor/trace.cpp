// The stand-ins' shared trace: one order across the runtime, the UI toolkit and the React host, which
// are separate libraries and so keep it here, where all of them link.
#include <atomic>
#include <mutex>
#include <utility>

#include "ixor_standin.h"

namespace ixor_standin {
namespace {

struct Trace {
  std::atomic<bool> on{false};
  std::mutex mu;
  std::vector<std::string> entries;
};

Trace& T() {
  static Trace* trace = new Trace;  // never destroyed: stand-ins may trace while the process exits
  return *trace;
}

}  // namespace

void SetTracing(bool on) { T().on.store(on, std::memory_order_relaxed); }

bool IsTracing() noexcept { return T().on.load(std::memory_order_relaxed); }

void TraceEntry(std::string_view entry) noexcept {
  Trace& t = T();
  if (!t.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(t.mu);
  try {
    t.entries.emplace_back(entry);
  } catch (...) {
    // An entry that cannot be kept is lost; the traced call goes on.
  }
}

std::vector<std::string> TakeTrace() {
  Trace& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  return std::exchange(t.entries, {});
}

}  // namespace ixor_standin
