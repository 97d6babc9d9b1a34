// The stand-in's objects behind hand-laid function tables: the process object (which is also the root
// logger), error objects and child loggers; and the component registry behind getComponent.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "ixor_standin.h"
#include "standin-internal.h"

namespace ixor_standin {
namespace internal {
namespace {

using Table = const void* const*;

// Every stand-in object starts with its table word; an interface pointer is the word's address.
struct ErrorObject {
  // Must stay the first member: the table functions get the address of this word as `self` and
  // cast it straight back to the whole object.
  Table table;
  std::atomic<int64_t> refs;
  std::string types;
  std::string message;
};

struct ChildLogger {
  Table table;
  std::atomic<int64_t> refs;
  // Holds the full dotted name, so a child needs no pointer to its parent and may outlive it.
  std::string name;
};

// Lives for the whole process. Its count moves with addRef and release so that tests can see an
// unbalanced caller, but it never destroys anything.
struct ProcessObject {
  Table processWord;  // IProcess, and the object's IStandard
  // This word lies behind `processWord`, so a root logger pointer is not the object's start.
  // Functions reached through this table must not cast `self` to ProcessObject; they use
  // `gProcess` or compare addresses instead.
  Table loggerWord;   // ILogger: the root logger
  std::atomic<int64_t> refs;
};

[[noreturn]] void NotImplemented(const char* iface, int slot) {
  std::fprintf(stderr, "ixor stand-in: %s slot %d is not implemented\n", iface, slot);
  std::abort();
}

// Slot-calling helpers for objects that may be anybody's.
template <typename Fn>
Fn SlotOf(void* iface, int slot) {
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(iface))[slot]);
}

// With a length of 0 the pointer is ignored, so null is a valid empty string. With another length
// the pointer must be readable, which is why callers run CheckStringArgument first.
std::string_view View(const char* data, uint64_t len) {
  return len == 0 ? std::string_view() : std::string_view(data, len);
}

// A string argument whose pointer is null while its length is not is a caller's fault.
void* CheckStringArgument(const char* data, uint64_t len, const char* what) {
  if (data != nullptr || len == 0) return nullptr;
  return NewErrorOrAbort(kInvalidArgumentTypes, std::string("null ") + what + " with a non-zero length");
}

// ---- queries --------------------------------------------------------------------------------------

struct Offer {
  std::string_view name;
  uint32_t hash;
  // Null makes AnswerQuery skip the entry, so the caller gets the same answer as for an unknown
  // name.
  void* iface;  // null: not offered now
};

// Shared by the process, child logger and error queries. The name selects the offer and the hash
// only confirms it: an unknown name gives null without an error, while a known name with a
// different hash gives an error. On success the value is the interface pointer, with a reference
// added unless the caller moved its own.
template <size_t N>
WordPair AnswerQuery(const char* name, uint64_t len, int32_t hash, int32_t flags, const Offer (&offers)[N]) noexcept {
  // Comes before the argument checks, so an armed failure wins even over a bad call. The other
  // operations in these tables keep the same order.
  if (void* injected = EnterOp(Op::TryQueryInterface)) return {0, injected};
  if (void* bad = CheckStringArgument(name, len, "interface name")) return {0, bad};
  if ((flags & ~3) != 0) {
    // Bit 0 selects how unknown flags are refused. Flags 13 (binary 1101) leave unknown bits 12
    // and answer 12 | 1 = 13; flags 12 lack bit 0 and get an error object.
    if ((flags & 1) != 0) {
      // The unknown bits go back tagged with bit 0; nothing is referenced or taken over.
      int32_t word = (flags & ~3) | 1;
      // Widened through a signed type, so bit 31 is copied into the upper half: the word
      // 0x80000001 becomes 0xffffffff80000001.
      return {static_cast<uintptr_t>(static_cast<int64_t>(word)), nullptr};
    }
    return {0, NewErrorOrAbort(kInvalidArgumentTypes, "unknown flags")};
  }
  std::string_view requested = View(name, len);
  for (const Offer& offer : offers) {
    if (offer.iface == nullptr || offer.name != requested) continue;
    if (static_cast<uint32_t>(hash) != offer.hash) {
      return {0, NewErrorOrAbort(kAbiBreakTypes, "wrong interface hash for " + std::string(requested))};
    }
    if ((flags & 2) != 0) {
      // MOVE_REFERENCE: the caller's reference now stands for the result.
      return {reinterpret_cast<uintptr_t>(offer.iface) | 2, nullptr};
    }
    AddRef(offer.iface);
    return {reinterpret_cast<uintptr_t>(offer.iface), nullptr};
  }
  return {0, nullptr};
}

// ---- process object and root logger --------------------------------------------------------------

extern const void* const kProcessTable[6];
extern const void* const kRootLoggerTable[6];
extern const void* const kChildLoggerTable[6];
extern const void* const kErrorTable[5];

// Initialised at compile time from constant table addresses, so it is usable before any dynamic
// initialiser runs, even one that asks for the process object during loading. The count starts at
// 1, and balanced callers bring it back to 1.
constinit ProcessObject gProcess{kProcessTable, kRootLoggerTable, 1};

void* ProcessPtr() { return &gProcess.processWord; }
void* RootLoggerPtr() { return &gProcess.loggerWord; }

// `self` is ignored because both the process table and the root logger table list this function,
// and their pointers differ. Either way the one shared count moves. Relaxed order is enough, as no
// destruction depends on the count.
void ProcessAddRef(void*) noexcept { gProcess.refs.fetch_add(1, std::memory_order_relaxed); }
void ProcessRelease(void*) noexcept { gProcess.refs.fetch_sub(1, std::memory_order_relaxed); }

// The offers are the same whichever of the two pointers was asked. IStandard always leads to the
// process word, so a caller can compare IStandard pointers to see that the logger and the process
// are one object.
WordPair ProcessQuery(void*, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  const Offer offers[] = {
      {kIProcessName, kIProcessHash, ProcessPtr()},
      {kIStandardName, kIStandardHash, ProcessPtr()},
      {kILoggerName, kILoggerHash, ProcessOffersLogger() ? RootLoggerPtr() : nullptr},
  };
  return AnswerQuery(name, len, hash, flags, offers);
}

// Guards the registry map. ProcessGetComponent calls a component's addRef while holding it, so
// that addRef must not come back to the registry: the mutex is not recursive. Releases are made
// after it is unlocked.
std::mutex gComponentsMu;
// Heap-held and never destroyed, like the rest of the stand-in's state.
std::map<std::string, void*, std::less<>>& Components() {
  static auto* components = new std::map<std::string, void*, std::less<>>;
  return *components;
}

// An unregistered path is answered with an error object, not with a null component. That error is
// made after the lock's scope has ended. Exceptions are turned into error objects because one
// leaving a noexcept function would end the process.
WordPair ProcessGetComponent(void*, const char* name, uint64_t len) noexcept {
  if (void* injected = EnterOp(Op::GetComponent)) return {0, injected};
  if (void* bad = CheckStringArgument(name, len, "component path")) return {0, bad};
  try {
    std::string_view path = View(name, len);
    {
      std::lock_guard<std::mutex> lock(gComponentsMu);
      auto it = Components().find(path);
      if (it != Components().end()) {
        AddRef(it->second);  // under the lock, so that an unregistering thread cannot release it first
        return {reinterpret_cast<uintptr_t>(it->second), nullptr};
      }
    }
    return {0, NewError(kInvalidArgumentTypes, "no such component: " + std::string(path))};
  } catch (...) {
    return {0, CurrentExceptionAsErrorObject()};
  }
}

void ProcessSlot4(void*) { NotImplemented("IProcess", 4); }

// The new error travels in the value half of the pair; the error half is set only when making it
// failed. A caller therefore has to look at both halves.
WordPair ProcessMakeError(void*, const char* types, uint64_t typesLen, const char* message,
                          uint64_t messageLen) noexcept {
  if (void* injected = EnterOp(Op::MakeError)) return {0, injected};
  // Not reached when an injected failure has already answered the call.
  if (TakeNullMakeError()) return {0, nullptr};
  if (void* bad = CheckStringArgument(types, typesLen, "types")) return {0, bad};
  if (void* bad = CheckStringArgument(message, messageLen, "message")) return {0, bad};
  try {
    return {reinterpret_cast<uintptr_t>(NewError(View(types, typesLen), View(message, messageLen))), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsErrorObject()};
  }
}

// ---- loggers --------------------------------------------------------------------------------------

std::string_view LoggerName(void* self) {
  if (self == RootLoggerPtr()) return {};
  return static_cast<ChildLogger*>(self)->name;
}

// Serves both logger tables. Returns null on success, also for a line that was dropped, or an
// error object that the caller must release. `associated` is only borrowed: its text is copied
// into the line and its reference stays with the caller.
void* LoggerLog(void* self, int32_t level, const char* text, uint64_t len, void* associated) noexcept {
  if (void* injected = EnterOp(Op::Log)) return injected;
  if (void* bad = CheckStringArgument(text, len, "log text")) return bad;
  try {
    std::string_view name = LoggerName(self);
    // Checked before the associated error is read, so a disabled line causes no getTypes or
    // getMessage calls on it.
    if (!IsLevelEnabled(name, level)) return nullptr;  // a disabled level writes nothing
    std::string types, message;
    // Read without any lock held: the error may be the library's, and its methods call back in here.
    if (associated != nullptr) ReadErrorText(associated, &types, &message);
    CaptureLine(std::string(name), level, std::string(View(text, len)), associated != nullptr, std::move(types),
                std::move(message));
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsErrorObject();
  }
}

BytePair LoggerIsEnabled(void* self, int32_t level) noexcept {
  if (void* injected = EnterOp(Op::IsEnabled)) return {0, injected};
  // A negative number means that no raw answer is set. Otherwise the byte goes out as it is, not
  // reduced to 0 or 1.
  if (const int raw = IsEnabledRawAnswer(); raw >= 0) return {static_cast<uint8_t>(raw), nullptr};
  try {
    return {static_cast<uint8_t>(IsLevelEnabled(LoggerName(self), level) ? 1 : 0), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsErrorObject()};
  }
}

// Child "net" of the root is named "net", and its child "http" is "net.http"; the root's empty
// name adds no dot. Each call makes a new object, even for a suffix used before. Levels and
// captured lines go by name, so two children with equal names behave alike.
WordPair LoggerGetChild(void* self, const char* suffix, uint64_t len) noexcept {
  if (void* injected = EnterOp(Op::GetChild)) return {0, injected};
  if (void* bad = CheckStringArgument(suffix, len, "logger suffix")) return {0, bad};
  try {
    std::string_view parent = LoggerName(self);
    std::string name =
        parent.empty() ? std::string(View(suffix, len)) : std::string(parent) + "." + std::string(View(suffix, len));
    auto* child = new ChildLogger{kChildLoggerTable, 1, std::move(name)};
    // Counted only once the allocation has succeeded; ChildRelease makes the matching ObjectGone
    // call when it deletes the child.
    ObjectMade();
    return {reinterpret_cast<uintptr_t>(&child->table), nullptr};
  } catch (...) {
    return {0, CurrentExceptionAsErrorObject()};
  }
}

// ProcessQuery does not use its `self`, so null can stand in for the logger pointer here.
WordPair RootLoggerQuery(void*, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  return ProcessQuery(nullptr, name, len, hash, flags);
}

// Relaxed order suffices: the caller already holds a reference, so the object cannot be deleted
// meanwhile.
void ChildAddRef(void* self) noexcept { static_cast<ChildLogger*>(self)->refs.fetch_add(1, std::memory_order_relaxed); }

void ChildRelease(void* self) noexcept {
  auto* child = static_cast<ChildLogger*>(self);
  // `fetch_sub` returns the count before the subtraction, so 1 means that this was the last
  // reference. Acquire-release order makes what other threads did before their releases visible
  // before the delete.
  if (child->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete child;
    ObjectGone();
  }
}

// A child does not offer IProcess, unlike the root logger; asking for it gives null without an
// error.
WordPair ChildQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  const Offer offers[] = {{kILoggerName, kILoggerHash, self}, {kIStandardName, kIStandardHash, self}};
  return AnswerQuery(name, len, hash, flags, offers);
}

// ---- error objects --------------------------------------------------------------------------------

void ErrorAddRef(void* self) noexcept { static_cast<ErrorObject*>(self)->refs.fetch_add(1, std::memory_order_relaxed); }

// Follows the same last-reference rule as ChildRelease. Afterwards `self` may be gone, so callers
// must have copied any text they need.
void ErrorRelease(void* self) noexcept {
  auto* error = static_cast<ErrorObject*>(self);
  if (error->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete error;
    ObjectGone();
  }
}

WordPair ErrorQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) noexcept {
  const Offer offers[] = {{kIErrorName, kIErrorHash, self}, {kIStandardName, kIStandardHash, self}};
  return AnswerQuery(name, len, hash, flags, offers);
}

// Common body of getTypes and getMessage; `op` keeps their injected failures apart. The string is
// written into the caller's record, which the caller has to release, as ReadErrorText does. Null
// means success.
void* FillOut(Op op, IxorAbiArray* out, const std::string& text) noexcept {
  if (void* injected = EnterOp(op)) return injected;
  if (out == nullptr) return NewErrorOrAbort(kInvalidArgumentTypes, "null string record");
  try {
    FillString(out, text);
    return nullptr;
  } catch (...) {
    return CurrentExceptionAsErrorObject();
  }
}

void* ErrorGetTypes(void* self, IxorAbiArray* out) noexcept {
  return FillOut(Op::GetTypes, out, static_cast<ErrorObject*>(self)->types);
}

void* ErrorGetMessage(void* self, IxorAbiArray* out) noexcept {
  return FillOut(Op::GetMessage, out, static_cast<ErrorObject*>(self)->message);
}

// ---- tables ---------------------------------------------------------------------------------------

// A plain cast keeps the tables statically initialised (relocations only, no load-time code).
#define IXOR_STANDIN_SLOT(fn) reinterpret_cast<const void*>(&fn)

// A function's position is its slot number, so the order must not change. In all four tables slots
// 0, 1 and 2 are add reference, release and query, which is what lets AddRef and Release work on
// any interface pointer.
const void* const kProcessTable[6] = {
    IXOR_STANDIN_SLOT(ProcessAddRef),       IXOR_STANDIN_SLOT(ProcessRelease), IXOR_STANDIN_SLOT(ProcessQuery),
    IXOR_STANDIN_SLOT(ProcessGetComponent), IXOR_STANDIN_SLOT(ProcessSlot4),   IXOR_STANDIN_SLOT(ProcessMakeError),
};
// Takes its first two slots from the process table, so references taken through either pointer
// land in one count.
const void* const kRootLoggerTable[6] = {
    IXOR_STANDIN_SLOT(ProcessAddRef), IXOR_STANDIN_SLOT(ProcessRelease),  IXOR_STANDIN_SLOT(RootLoggerQuery),
    IXOR_STANDIN_SLOT(LoggerLog),     IXOR_STANDIN_SLOT(LoggerIsEnabled), IXOR_STANDIN_SLOT(LoggerGetChild),
};
// Slots 3 to 5 are the root logger's functions; LoggerName tells the two kinds of `self` apart.
// The table's address also marks an object as a child logger for RefCount.
const void* const kChildLoggerTable[6] = {
    IXOR_STANDIN_SLOT(ChildAddRef), IXOR_STANDIN_SLOT(ChildRelease),    IXOR_STANDIN_SLOT(ChildQuery),
    IXOR_STANDIN_SLOT(LoggerLog),   IXOR_STANDIN_SLOT(LoggerIsEnabled), IXOR_STANDIN_SLOT(LoggerGetChild),
};
// Slots 3 and 4 are the ones that ReadErrorText calls, on errors made here and on those of a
// library alike.
const void* const kErrorTable[5] = {
    IXOR_STANDIN_SLOT(ErrorAddRef),   IXOR_STANDIN_SLOT(ErrorRelease),    IXOR_STANDIN_SLOT(ErrorQuery),
    IXOR_STANDIN_SLOT(ErrorGetTypes), IXOR_STANDIN_SLOT(ErrorGetMessage),
};

}  // namespace

void* ProcessObject() noexcept { return ProcessPtr(); }

// The result carries one reference for the caller. Copying the strings may throw; the object is
// then not counted, so noexcept callers need a surrounding try or NewErrorOrAbort.
void* NewError(std::string_view types, std::string_view message) {
  auto* error = new ErrorObject{kErrorTable, 1, std::string(types), std::string(message)};
  ObjectMade();
  return &error->table;
}

void* NewErrorOrAbort(std::string_view types, std::string_view message) noexcept {
  try {
    return NewError(types, message);
  } catch (...) {
    std::fprintf(stderr, "ixor stand-in: cannot make an error object\n");
    std::abort();
  }
}

// May only be called from inside a catch block: `throw;` without a current exception ends the
// process. `bad_alloc` is caught first because it is itself a `std::exception` and would otherwise
// get the foreign types.
void* CurrentExceptionAsErrorObject() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return NewErrorOrAbort(kOutOfMemoryTypes, "out of memory");
  } catch (const std::exception& e) {
    // The type name comes out in the platform's mangled form, e.g. a `std::length_error` gives a
    // message starting with "St12length_error: ".
    return NewErrorOrAbort(kForeignTypes, std::string(typeid(e).name()) + ": " + e.what());
  } catch (...) {
    return NewErrorOrAbort(kForeignTypes, "unknown error");
  }
}

void AddRef(void* iface) noexcept { SlotOf<void (*)(void*)>(iface, 0)(iface); }
void Release(void* iface) noexcept { SlotOf<void (*)(void*)>(iface, 1)(iface); }

// Both parts are attempted even when the first fails. A part that failed is left empty and the
// result is false. `error` is borrowed, and `types` and `message` must not be null.
bool ReadErrorText(void* error, std::string* types, std::string* message) noexcept {
  bool ok = true;
  const struct {
    int slot;
    std::string* into;
  } reads[] = {{3, types}, {4, message}};
  for (const auto& read : reads) {
    IxorAbiArray record{};
    void* failure = SlotOf<void* (*)(void*, IxorAbiArray*)>(error, read.slot)(error, &record);
    if (failure != nullptr) {
      // The failure is itself an error object with a reference to give back. It is released
      // without being read, since reading it could fail in the same way again.
      Release(failure);
      read.into->clear();
      ok = false;
    } else {
      try {
        read.into->assign(StringContents(record));
      } catch (...) {
        read.into->clear();
        ok = false;
      }
    }
    // Reached on every path, also after a failed call or a failed copy, so a filled record is not
    // leaked. The text was copied out before.
    ReleaseStringRecord(&record);
  }
  return ok;
}

// Types "T" and message "no file" give "[T]: no file". If either part cannot be read, the whole
// text is replaced, even when the other was read. The caller keeps its reference.
std::string DescribeError(void* error) {
  std::string types, message;
  if (!ReadErrorText(error, &types, &message)) return "[error object unreadable]";
  return "[" + types + "]: " + message;
}

void ClearComponents() {
  std::map<std::string, void*, std::less<>> dropped;
  {
    std::lock_guard<std::mutex> lock(gComponentsMu);
    // The swap leaves an empty map behind at once, so a component that a destructor registers
    // during the releases below goes into the live map and stays registered.
    dropped.swap(Components());
  }
  // Released outside the lock: a component's destructor may call back into the stand-in.
  for (auto& [path, object] : dropped) Release(object);
}

}  // namespace internal

using namespace internal;

void* MakeErrorObject(const std::string& types, const std::string& message) { return NewError(types, message); }

uint64_t RefCount(void* iface) {
  if (iface == nullptr) return 0;
  if (iface == ProcessPtr() || iface == RootLoggerPtr()) {
    return static_cast<uint64_t>(gProcess.refs.load(std::memory_order_relaxed));
  }
  Table table = *static_cast<Table*>(iface);
  if (table == kErrorTable) return static_cast<uint64_t>(static_cast<ErrorObject*>(iface)->refs.load());
  if (table == kChildLoggerTable) return static_cast<uint64_t>(static_cast<ChildLogger*>(iface)->refs.load());
  return 0;
}

void RegisterComponent(const std::string& path, void* istandard) {
  if (istandard == nullptr) return;
  // Taken before the old object is released. Registering the same object again under its path thus
  // goes up by one and down by one, and its count cannot touch zero in between.
  AddRef(istandard);
  void* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(gComponentsMu);
    // A new path gets a null entry here, so `old` stays null and nothing is released. Null objects
    // were refused above, so a null slot cannot mean a registered component.
    void*& slot = Components()[path];
    old = slot;
    slot = istandard;
  }
  if (old != nullptr) Release(old);
}

void UnregisterComponent(const std::string& path) {
  void* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(gComponentsMu);
    auto it = Components().find(path);
    if (it == Components().end()) return;
    old = it->second;
    Components().erase(it);
  }
  // Made after the lock is gone, since the last release may run a destructor that calls the
  // registry again. Until then the reference taken over from the map keeps the object alive.
  Release(old);
}

}  // namespace ixor_standin
