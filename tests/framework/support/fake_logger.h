// A hand-laid ILogger for tests that must not allocate or that need to see a line in a dying child
// process: isEnabled answers `enabled`, log copies the text into a fixed buffer and, with `echo`,
// writes it to standard error. Nothing here touches the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "framework/abi/interfaces-gen.h"

namespace fake {

struct FakeLogger {
  const void* table;  // the table word: the logger's interface pointer is its address
  bool enabled = true;
  bool echo = false;
  int logs = 0;
  int isEnabledCalls = 0;
  int lastLevel = -1;
  bool lastHadError = false;
  size_t lastSize = 0;
  char last[4096];

  FakeLogger();
  ixor::View<ixor::iface::com::ulmeda::ixor::ILogger> View() {
    return ixor::View<ixor::iface::com::ulmeda::ixor::ILogger>(
        reinterpret_cast<ixor::iface::com::ulmeda::ixor::ILogger*>(&table));
  }
  std::string_view Last() const { return {last, lastSize}; }
};

namespace fake_logger_detail {

inline FakeLogger* Self(const void* self) { return reinterpret_cast<FakeLogger*>(const_cast<void*>(self)); }

inline void AddRef(const void*) noexcept {}
inline void Release(const void*) noexcept {}
inline ixor::detail::AbiPair<uint64_t> Query(const void*, const char*, uint64_t, int32_t, int32_t) noexcept {
  return {0, nullptr};
}
inline void* Log(const void* self, int32_t level, const char* text, uint64_t size, void* error) noexcept {
  FakeLogger* l = Self(self);
  ++l->logs;
  l->lastLevel = level;
  l->lastHadError = error != nullptr;
  l->lastSize = size < sizeof l->last ? size : sizeof l->last;
  std::memcpy(l->last, text, l->lastSize);
  if (l->echo) std::fprintf(stderr, "fake log %d: %.*s\n", level, static_cast<int>(size), text);
  return nullptr;
}
inline ixor::detail::AbiPair<uint8_t> IsEnabled(const void* self, int32_t) noexcept {
  FakeLogger* l = Self(self);
  ++l->isEnabledCalls;
  return {static_cast<uint8_t>(l->enabled ? 1 : 0), nullptr};
}
inline ixor::detail::AbiPair<void*> GetChild(const void*, const char*, uint64_t) noexcept { return {nullptr, nullptr}; }

inline const void* const kTable[] = {
    reinterpret_cast<const void*>(&AddRef),    reinterpret_cast<const void*>(&Release),
    reinterpret_cast<const void*>(&Query),     reinterpret_cast<const void*>(&Log),
    reinterpret_cast<const void*>(&IsEnabled), reinterpret_cast<const void*>(&GetChild)};

}  // namespace fake_logger_detail

inline FakeLogger::FakeLogger() : table(fake_logger_detail::kTable) {}

}  // namespace fake
