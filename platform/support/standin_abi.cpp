// The shared helpers of the platform stand-ins (standin_abi.h).
#include "standin_abi.h"

#include <new>

#include "framework/abi/runtime.h"
#include "ixor_standin.h"

namespace standin {
namespace {

// Copies the i-th 8-byte word out with memcpy, so the record's bytes need no alignment. In a LARGE
// record word 0 holds the length and its tag bit, and word 1 the block's address.
uint64_t Word(const IxorAbiArray& record, int i) {
  uint64_t word;
  std::memcpy(&word, record.bytes + 8 * i, 8);
  return word;
}

// Grow is only called on records that were just zeroed, so there are no elements to move into the
// new block.
void NoMove(void*, void*, uint64_t, void*) {}

// A LARGE block for `count` elements of `schema`, from the runtime itself.
void* Grow(IxorAbiArray* out, IxorArraySchema schema, uint64_t count) {
  // The result is read as an error object: callers pass a non-null one on as their own failure,
  // and after null they take the block's address from word 1.
  return reinterpret_cast<void*>(IxorArrayChangeCapacity(out, schema, {&NoMove, nullptr}, count, nullptr, 0));
}

}  // namespace

// Callers return this pointer as their failure, and null there would read as success. So when no
// error object can be made, the process aborts.
void* NewError(const std::string& types, const std::string& message) noexcept {
  try {
    return ixor_standin::MakeErrorObject(types, message);
  } catch (...) {
    std::fprintf(stderr, "stand-in: cannot make an error object\n");
    std::abort();
  }
}

// Slots 3 and 4 each fill a String record and return null or an error of their own. Slot 3 gives
// the text in brackets, slot 4 the message after it.
std::string DescribeError(void* error) {
  std::string parts[2];
  for (int slot : {3, 4}) {
    IxorAbiArray record{};
    void* failure = CallSlot<void*>(error, slot, &record);
    if (failure != nullptr) {
      Release(failure);
      return "[error object unreadable]";
    }
    parts[slot - 3] = StringContents(record);
    // StringContents has copied the text, so the record can go; a LARGE one would otherwise leak
    // its block.
    IxorArrayFinishDestroy(&record, kStringSchema);
  }
  return "[" + parts[0] + "]: " + parts[1];
}

WordPair AnswerQuery(const char* name, uint64_t len, int32_t hash, int32_t flags, const Offer* offers,
                     size_t count) noexcept {
  if (name == nullptr && len != 0) return {0, NewError(kInvalidArgumentTypes, "null interface name")};
  // Bits other than 0 and 1 are unknown. With bit 0 set the caller gets them back as a value
  // instead of an error: flags 7 gives (7 & ~3) | 1 = 5. Flags 4, without bit 0, gives an error
  // object.
  if ((flags & ~3) != 0) {
    if ((flags & 1) != 0) {
      int32_t word = (flags & ~3) | 1;
      return {static_cast<uintptr_t>(static_cast<int64_t>(word)), nullptr};
    }
    return {0, NewError(kInvalidArgumentTypes, "unknown flags")};
  }
  std::string_view requested = ArgView(name, len);
  for (size_t i = 0; i < count; ++i) {
    const Offer& offer = offers[i];
    if (offer.iface == nullptr || offer.name != requested) continue;
    // The name has already matched here, so a different hash is reported as an error and not as
    // "not offered".
    if (static_cast<uint32_t>(hash) != offer.hash) {
      return {0, NewError(kAbiBreakTypes, "wrong interface hash for " + std::string(requested))};
    }
    // No reference is added, because the caller's own one passes to the result. An interface at
    // 0x1000 comes back as 0x1002, and the caller must clear the tag before using it.
    if ((flags & 2) != 0) return {reinterpret_cast<uintptr_t>(offer.iface) | 2, nullptr};
    AddRef(offer.iface);
    return {reinterpret_cast<uintptr_t>(offer.iface), nullptr};
  }
  // A name that is not offered is no failure: both words are zero, and the caller must check the
  // value too.
  return {0, nullptr};
}

void* FillString(IxorAbiArray* out, std::string_view text) noexcept {
  if (out == nullptr) return NewError(kInvalidArgumentTypes, "null string record");
  std::memset(out->bytes, 0, sizeof out->bytes);
  // The low bit of byte 0 tells the forms apart: even is SMALL, odd is LARGE. "abc" stores 3 << 1
  // = 6 in byte 0 and its text from byte 1; the zeroed rest of the record terminates it.
  if (text.size() <= 30) {
    out->bytes[0] = static_cast<unsigned char>(text.size() << 1);
    if (!text.empty()) std::memcpy(out->bytes + 1, text.data(), text.size());
    return nullptr;
  }
  if (void* error = Grow(out, kStringSchema, text.size())) return error;
  auto* block = reinterpret_cast<char*>(Word(*out, 1));
  std::memcpy(block, text.data(), text.size());
  // The string schema reserves one terminator element beyond the requested count, so this write
  // stays inside the block.
  block[text.size()] = 0;
  // The set low bit marks the record LARGE: 40 bytes of text give 40 * 2 + 1 = 81.
  uint64_t length = (uint64_t{text.size()} << 1) | 1;
  std::memcpy(out->bytes, &length, 8);
  return nullptr;
}

void* FillStringArray(IxorAbiArray* out, const std::vector<std::string>& texts) noexcept {
  if (out == nullptr) return NewError(kInvalidArgumentTypes, "null array record");
  std::memset(out->bytes, 0, sizeof out->bytes);
  // The zeroed record already is the empty array: its first byte is even, and the readers below
  // take that as no elements.
  if (texts.empty()) return nullptr;
  if (void* error = Grow(out, kStringArraySchema, texts.size())) return error;
  auto* elements = reinterpret_cast<IxorAbiArray*>(Word(*out, 1));
  for (size_t i = 0; i < texts.size(); ++i) {
    if (void* error = FillString(&elements[i], texts[i])) {
      // Only elements before i hold finished strings. They are destroyed first because they live
      // inside the block that the next call frees.
      for (size_t j = 0; j < i; ++j) IxorArrayFinishDestroy(&elements[j], kStringSchema);
      IxorArrayFinishDestroy(out, kStringArraySchema);
      return error;
    }
    // The length grows with each finished element, so it covers only filled ones: 3 after the
    // first, 5 after the second.
    uint64_t length = (uint64_t{i + 1} << 1) | 1;
    std::memcpy(out->bytes, &length, 8);
  }
  return nullptr;
}

std::string StringContents(const IxorAbiArray& record) {
  if ((record.bytes[0] & 1) == 0) {
    return std::string(reinterpret_cast<const char*>(record.bytes + 1), record.bytes[0] >> 1);
  }
  const char* data = reinterpret_cast<const char*>(Word(record, 1));
  uint64_t size = Word(record, 0) >> 1;
  return size == 0 ? std::string() : std::string(data, size);
}

std::vector<std::string> StringArrayContents(const IxorAbiArray& record) {
  std::vector<std::string> texts;
  if ((record.bytes[0] & 1) == 0) return texts;  // an array of 32-byte elements is never inline
  const auto* elements = reinterpret_cast<const IxorAbiArray*>(Word(record, 1));
  uint64_t count = Word(record, 0) >> 1;
  texts.reserve(count);
  for (uint64_t i = 0; i < count; ++i) texts.push_back(StringContents(elements[i]));
  return texts;
}

// A null or inline record has nothing to free. Otherwise the elements go before the block, since
// destroying the record does not destroy the strings in it.
void DestroyStringArray(IxorAbiArray* record) noexcept {
  if (record == nullptr || (record->bytes[0] & 1) == 0) return;
  auto* elements = reinterpret_cast<IxorAbiArray*>(Word(*record, 1));
  uint64_t count = Word(*record, 0) >> 1;
  for (uint64_t i = 0; i < count; ++i) IxorArrayFinishDestroy(&elements[i], kStringSchema);
  IxorArrayFinishDestroy(record, kStringArraySchema);
}

void* OpBook::Enter(std::string_view op, std::string_view traced) noexcept {
  ixor_standin::TraceEntry(traced);
  std::string types, message;
  {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      ++counts_[std::string(op)];
    } catch (...) {
      // A count that cannot be kept is lost; the call goes on.
    }
    auto it = armed_.find(op);
    if (it == armed_.end()) return nullptr;
    // At most one armed failure fires per call, and the rest move one call closer. Armed for calls
    // 1 and 3, the counters are 0 and 2: call 1 fires and leaves 1, call 2 leaves 0, call 3 fires.
    // Two failures armed for the same call fire on successive calls.
    bool fire = false;
    for (auto a = it->second.begin(); a != it->second.end(); ++a) {
      if (a->remaining == 0 && !fire) {
        fire = true;
        types = std::move(a->types);
        message = std::move(a->message);
        it->second.erase(a);
        break;
      }
    }
    for (Armed& a : it->second) if (a.remaining > 0) --a.remaining;
    if (!fire) return nullptr;
  }
  // The error is made with the mutex free, so the runtime is not called under the book's lock.
  void* error = NewError(types, message);
  std::lock_guard<std::mutex> lock(mu_);
  try {
    injected_.push_back(error);
  } catch (...) {
  }
  return error;
}

void TraceRelease(std::string_view kind) noexcept {
  if (!ixor_standin::IsTracing()) return;
  try {
    ixor_standin::TraceEntry(std::string(kind) + " release");
  } catch (...) {
  }
}

// n counts from the moment of arming, not from CallCount: 1 means the very next call. Values below
// 1 arm nothing.
void OpBook::FailNth(const std::string& op, int n, const std::string& types, const std::string& message) {
  if (n < 1) return;
  std::lock_guard<std::mutex> lock(mu_);
  armed_[op].push_back({n - 1, types, message});
}

void OpBook::AnswerNothingNth(const std::string& op, int n) {
  if (n < 1) return;
  std::lock_guard<std::mutex> lock(mu_);
  nothing_[op].push_back(n - 1);
}

// This countdown advances only when an operation asks here, so a call that returns early with
// Enter's error does not use up a step.
bool OpBook::TakeAnswerNothing(std::string_view op) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nothing_.find(op);
  if (it == nothing_.end()) return false;
  bool fire = false;
  for (auto a = it->second.begin(); a != it->second.end();) {
    if (*a == 0 && !fire) {
      fire = true;
      a = it->second.erase(a);
    } else {
      if (*a > 0) --*a;
      ++a;
    }
  }
  return fire;
}

// The injected pointers are only forgotten, not released, as the book holds no reference to them.
void OpBook::ClearFailures() {
  std::lock_guard<std::mutex> lock(mu_);
  armed_.clear();
  nothing_.clear();
  injected_.clear();
}

uint64_t OpBook::CallCount(std::string_view op) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

// Armed failures keep their own countdowns and are not affected.
void OpBook::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.clear();
}

std::vector<const void*> OpBook::InjectedErrors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_;
}

void LiveBook::Made(std::string_view kind) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  try {
    ++live_[std::string(kind)];
  } catch (...) {
  }
}

// The entry stays at zero for later objects of the kind; a kind that was never recorded is
// ignored.
void LiveBook::Gone(std::string_view kind) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = live_.find(kind);
  if (it != live_.end()) --it->second;
}

int64_t LiveBook::Live(std::string_view kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (kind.empty()) {
    int64_t all = 0;
    for (const auto& [name, n] : live_) all += n;
    return all;
  }
  auto it = live_.find(kind);
  return it == live_.end() ? 0 : it->second;
}

}  // namespace standin
