// A small view library for the host driver's tests, laid by hand: it registers itself while loaded, and
// its DSO object makes the component "/com.ulmeda.tavrin.uitoolkit.react.pictavo", a view manager
// factory whose "NativePictavoView" manager does roughly what the real one does with the host's objects
// (declares three props, reads prop updates and layouts) and logs what it was given. Tests steer it
// through the exported Fake* functions, reached with dlsym.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/abi/runtime.h"
#include "standin_abi.h"

namespace {

using standin::CallSlot;
using standin::Offer;
using standin::Table;
using standin::WordPair;

// Acts as a loadable view library whose objects count their own references. Loading it runs
// Register, which announces it to the runtime; the host then gets the DSO object from
// IxorGetDsoObject2, a factory from that, a manager from the factory and views from the manager. A
// manager must receive its context before it can register props. Most operations first ask
// Injected whether a test wants them to fail, and successful updates leave a line in the shared
// log. Tests read that log and the live counts to see what the host did.
constexpr std::string_view kReact = "com.ulmeda.tavrin.uitoolkit.react.";
const std::string kFactoryName = std::string(kReact) + "IViewManagerFactory";
const std::string kManagerName = std::string(kReact) + "IViewManager";
const std::string kContextDelegateName = std::string(kReact) + "IContextDelegate";
const std::string kPropsDelegateName = std::string(kReact) + "IPropsDelegate";
const std::string kLayoutDelegateName = std::string(kReact) + "ILayoutDelegate";
const std::string kViewName = "com.ulmeda.tavrin.uitoolkit.view.IView";

// Guards the log and the four control variables below; gLive is atomic and needs no lock.
std::mutex gMu;
std::vector<std::string> gLog;
std::string gFailNext;    // the operation whose next call fails
void* gLastError = nullptr;  // identity only
std::string gWithhold;    // an interface name the manager does not answer
void* gHandOutAgain = nullptr;  // a view the next makeView hands out again, as a reused address would
std::atomic<int64_t> gLive{0};

void Note(std::string line) {
  std::lock_guard<std::mutex> lock(gMu);
  gLog.push_back(std::move(line));
}

// Returns a new error, owned by the caller, if this operation is the armed one, else null. The
// name is cleared first, so one arming fails one call, and other operations leave it armed.
// gLastError keeps only the address without a reference, so the object may be gone later.
void* Injected(const char* op) {
  std::lock_guard<std::mutex> lock(gMu);
  if (gFailNext != op) return nullptr;
  gFailNext.clear();
  gLastError = standin::NewError("com.example.FakeLibraryError", std::string(op) + " refused");
  return gLastError;
}

// With no name set, nothing is withheld.
bool Withheld(std::string_view name) {
  std::lock_guard<std::mutex> lock(gMu);
  return !gWithhold.empty() && gWithhold == name;
}

std::string Text(const char* data, uint64_t len) { return std::string(standin::ArgView(data, len)); }

// ---- views: only counted, never called ----

struct View {
  // Must stay the first member: the object's address is the interface pointer, and callers find
  // the function table there.
  Table table;
  std::atomic<int64_t> refs{1};
};
void ViewAddRef(void* self) { static_cast<View*>(self)->refs.fetch_add(1); }
void ViewRelease(void* self) {
  // fetch_sub gives the value before the subtraction, so 1 means that the last reference has just
  // gone.
  if (static_cast<View*>(self)->refs.fetch_sub(1) == 1) {
    delete static_cast<View*>(self);
    gLive.fetch_sub(1);
  }
}
WordPair ViewQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) {
  const Offer offers[] = {{kViewName, 0xe950d027, self}, {standin::kIStandardName, standin::kIStandardHash, self}};
  return standin::AnswerQuery(name, len, hash, flags, offers);
}
// Every table starts with these three slots in this order; an interface's own methods follow from
// slot 3.
const void* const kViewTable[3] = {STANDIN_SLOT(ViewAddRef), STANDIN_SLOT(ViewRelease), STANDIN_SLOT(ViewQuery)};

// ---- the manager: four table words, then the count and the context ----

struct Manager {
  // The address of each word serves as the interface pointer for that interface. The order must
  // agree with the number given to Of, with MANAGER_BASE and with the initializer in
  // MakeViewManager.
  Table words[4];  // IViewManager (also IStandard), IContextDelegate, IPropsDelegate, ILayoutDelegate
  std::atomic<int64_t> refs{1};
  void* context = nullptr;
};

// Steps back from an interface pointer to the manager. UpdateContext, for example, receives the
// address of words[1]; one Table less is words[0], where the Manager begins.
template <int Word>
Manager* Of(void* self) {
  return reinterpret_cast<Manager*>(static_cast<Table*>(self) - Word);
}

template <int Word>
void ManagerAddRef(void* self) {
  Of<Word>(self)->refs.fetch_add(1);
}

// The four interface pointers share one count, so the last release may come through any of them.
// The manager's reference to its context goes with it.
template <int Word>
void ManagerRelease(void* self) {
  Manager* m = Of<Word>(self);
  if (m->refs.fetch_sub(1) != 1) return;
  if (m->context != nullptr) standin::Release(m->context);
  delete m;
  gLive.fetch_sub(1);
}

template <int Word>
WordPair ManagerQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) {
  Manager* m = Of<Word>(self);
  // Both IStandard and IViewManager answer with word 0, so the identity is the same whichever
  // pointer was asked. The array is not const because a withheld interface has its pointer cleared
  // below.
  Offer offers[] = {{kManagerName, 0x15d240ea, &m->words[0]},
                    {standin::kIStandardName, standin::kIStandardHash, &m->words[0]},
                    {kContextDelegateName, 0x59518144, &m->words[1]},
                    {kPropsDelegateName, 0x8ec29842, &m->words[2]},
                    {kLayoutDelegateName, 0x4205eb4d, &m->words[3]}};
  for (Offer& o : offers) {
    if (Withheld(o.name)) o.iface = nullptr;
  }
  return standin::AnswerQuery(name, len, hash, flags, offers);
}

WordPair MakeView(void*) {
  if (void* e = Injected("makeView")) return {0, e};
  {
    std::lock_guard<std::mutex> lock(gMu);
    // The exchange makes this happen once. The view gets another reference for the caller, but
    // gLive stays as it is, since no view was made.
    if (void* again = std::exchange(gHandOutAgain, nullptr)) {
      ViewAddRef(again);
      return {reinterpret_cast<uintptr_t>(again), nullptr};
    }
  }
  gLive.fetch_add(1);
  return {reinterpret_cast<uintptr_t>(new View{kViewTable}), nullptr};
}

void* UpdateContext(void* self, void* context) {
  if (void* e = Injected("updateContext")) return e;
  Manager* m = Of<1>(self);
  // The new context is retained before the old one is released; if both are the same object, the
  // other order could free it in between.
  standin::AddRef(context);
  if (m->context != nullptr) standin::Release(m->context);
  m->context = context;
  Note("updateContext");
  return nullptr;
}

// Declares what the real manager declares, through the builder it was given.
WordPair RegisterProps(void* self, void* builder) {
  if (void* e = Injected("registerProps")) return {0, e};
  Manager* m = Of<2>(self);
  // The empty value registered below is made through the context, so without one there is nothing
  // to build on.
  if (m->context == nullptr) return {0, standin::NewError(standin::kInvalidArgumentTypes, "no context")};
  WordPair jsBuilder = CallSlot<WordPair>(m->context, 5);
  if (jsBuilder.error != nullptr) return {0, jsBuilder.error};
  WordPair empty = CallSlot<WordPair>(reinterpret_cast<void*>(jsBuilder.value), 11);
  // Released before the error check, so that the builder is given back on both paths. The empty
  // value below is treated the same way.
  standin::Release(reinterpret_cast<void*>(jsBuilder.value));
  if (empty.error != nullptr) return {0, empty.error};
  // The number after each prop name is its length. Each registration returns an object that is not
  // needed here and is released at once.
  WordPair r = CallSlot<WordPair>(builder, 14, "source", uint64_t{6}, reinterpret_cast<void*>(empty.value));
  standin::Release(reinterpret_cast<void*>(empty.value));
  if (r.error != nullptr) return {0, r.error};
  standin::Release(reinterpret_cast<void*>(r.value));
  r = CallSlot<WordPair>(builder, 4, "resizeMode", uint64_t{10}, "", uint64_t{0});
  if (r.error != nullptr) return {0, r.error};
  standin::Release(reinterpret_cast<void*>(r.value));
  r = CallSlot<WordPair>(builder, 10, "tintColor", uint64_t{9}, int64_t{0});
  if (r.error != nullptr) return {0, r.error};
  standin::Release(reinterpret_cast<void*>(r.value));
  // The finished result goes to the caller untouched, with its reference or its error.
  return CallSlot<WordPair>(builder, 15);
}

// Logs "updateProps key=type,key=type" in the order the object gives its keys.
void* UpdateProps(void*, void* view, void* props) {
  if (void* e = Injected("updateProps")) return e;
  if (view == nullptr) return standin::NewError(standin::kInvalidArgumentTypes, "null view");
  IxorAbiArray record{};
  if (void* e = CallSlot<void*>(props, 3, &record)) return e;
  // Copies the keys out, as the record is destroyed on the next line.
  std::vector<std::string> keys = standin::StringArrayContents(record);
  standin::DestroyStringArray(&record);
  std::string line = "updateProps";
  for (const std::string& key : keys) {
    standin::BytePair type = CallSlot<standin::BytePair>(props, 4, key.data(), uint64_t{key.size()});
    if (type.error != nullptr) return type.error;
    // "updateProps" has 11 characters, so a length of 11 means no key has been added yet and a
    // space is due instead of a comma. Keys a and b of types 3 and 5 give "updateProps a=3,b=5";
    // no keys leave the bare word.
    line += (line.size() == 11 ? " " : ",") + key + "=" + std::to_string(type.value);
  }
  Note(line);
  return nullptr;
}

void* UpdateLayout(void*, void*, void* layout) {
  if (void* e = Injected("updateLayout")) return e;
  WordPair frame = CallSlot<WordPair>(layout, 3);
  if (frame.error != nullptr) return frame.error;
  standin::SizePair size = CallSlot<standin::SizePair>(reinterpret_cast<void*>(frame.value), 4);
  // The frame is no longer needed once the size is read, and releasing it before the check covers
  // the error path too.
  standin::Release(reinterpret_cast<void*>(frame.value));
  if (size.error != nullptr) return size.error;
  // The casts cut off any fraction, so 100.7 by 50 is logged as "updateLayout 100x50".
  Note("updateLayout " + std::to_string(static_cast<int>(size.value.width)) + "x" +
       std::to_string(static_cast<int>(size.value.height)));
  return nullptr;
}

// The word number ties these functions to one interface pointer. A table in another word's place
// would make Of step back to the wrong address.
#define MANAGER_BASE(word) \
  STANDIN_SLOT(ManagerAddRef<word>), STANDIN_SLOT(ManagerRelease<word>), STANDIN_SLOT(ManagerQuery<word>)
const void* const kViewManagerTable[4] = {MANAGER_BASE(0), STANDIN_SLOT(MakeView)};
const void* const kContextDelegateTable[4] = {MANAGER_BASE(1), STANDIN_SLOT(UpdateContext)};
const void* const kPropsDelegateTable[5] = {MANAGER_BASE(2), STANDIN_SLOT(RegisterProps), STANDIN_SLOT(UpdateProps)};
const void* const kLayoutDelegateTable[4] = {MANAGER_BASE(3), STANDIN_SLOT(UpdateLayout)};

// ---- the factory ----

struct Factory {
  Table table;
  std::atomic<int64_t> refs{1};
};
void FactoryAddRef(void* self) { static_cast<Factory*>(self)->refs.fetch_add(1); }
void FactoryRelease(void* self) {
  if (static_cast<Factory*>(self)->refs.fetch_sub(1) == 1) {
    delete static_cast<Factory*>(self);
    gLive.fetch_sub(1);
  }
}
WordPair FactoryQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) {
  Offer offers[] = {{kFactoryName, 0x21a89486, self}, {standin::kIStandardName, standin::kIStandardHash, self}};
  // Only the factory's own interface can be withheld; IStandard still answers.
  if (Withheld(kFactoryName)) offers[0].iface = nullptr;
  return standin::AnswerQuery(name, len, hash, flags, offers);
}
WordPair MakeViewManager(void*, const char* name, uint64_t len) {
  if (void* e = Injected("makeViewManager")) return {0, e};
  // Any other view name is an error, unlike an unknown component path in TryMakeComponent, which
  // gives null without one.
  if (Text(name, len) != "NativePictavoView") {
    return {0, standin::NewError(standin::kInvalidArgumentTypes, "Cannot make UI component")};
  }
  auto* m = new Manager{{kViewManagerTable, kContextDelegateTable, kPropsDelegateTable, kLayoutDelegateTable}};
  gLive.fetch_add(1);
  return {reinterpret_cast<uintptr_t>(&m->words[0]), nullptr};
}
const void* const kFactoryTable[4] = {STANDIN_SLOT(FactoryAddRef), STANDIN_SLOT(FactoryRelease),
                                      STANDIN_SLOT(FactoryQuery), STANDIN_SLOT(MakeViewManager)};

// ---- the DSO object: static, counted ----

struct Dso {
  Table table;
  // Starts at 0, since nobody holds the object at load. It is static, so a release only lowers the
  // count and never frees it.
  std::atomic<int64_t> refs;
};
// Declared early because the functions below use the object, while its definition needs the table
// that lists them.
extern Dso gDso;
void DsoAddRef(void*) { gDso.refs.fetch_add(1); }
void DsoRelease(void*) { gDso.refs.fetch_sub(1); }
WordPair DsoQuery(void* self, const char* name, uint64_t len, int32_t hash, int32_t flags) {
  const Offer offers[] = {{"com.ulmeda.ixor.IDso", 0x3ffd22f1, self},
                          {standin::kIStandardName, standin::kIStandardHash, self}};
  return standin::AnswerQuery(name, len, hash, flags, offers);
}
WordPair TryMakeComponent(void*, const char* name, uint64_t len, int32_t hash) {
  if (void* e = Injected("tryMakeComponent")) return {0, e};
  std::string path = Text(name, len);
  // Both the path and its hash must match. Otherwise the answer is null with no error, meaning
  // that this library does not make the component.
  if (path != "/com.ulmeda.tavrin.uitoolkit.react.pictavo" || static_cast<uint32_t>(hash) != standin::Fnv1aHash32(path)) {
    return {0, nullptr};
  }
  gLive.fetch_add(1);
  return {reinterpret_cast<uintptr_t>(new Factory{kFactoryTable}), nullptr};
}
WordPair GetTypeResolver(void*) { return {0, nullptr}; }
const void* const kDsoTable[5] = {STANDIN_SLOT(DsoAddRef), STANDIN_SLOT(DsoRelease), STANDIN_SLOT(DsoQuery),
                                  STANDIN_SLOT(TryMakeComponent), STANDIN_SLOT(GetTypeResolver)};
Dso gDso{kDsoTable, 0};

const unsigned char kTypeBlob[4] = {1, 2, 3, 4};
const void* const kTypeBlobRange[2] = {kTypeBlob, kTypeBlob + sizeof kTypeBlob};
const void* const kTypeBlobEntries[1] = {kTypeBlobRange};
alignas(8) unsigned char gRegistration[80];

// Runs while the library is being loaded. The first word is the size of gRegistration, and the
// last two are the start and end of a list with one entry. Only 32 of the 80 bytes are written;
// the rest stay zero, as static storage starts out.
[[gnu::constructor]] void Register() {
  uint64_t words[4] = {80, 1, reinterpret_cast<uint64_t>(&kTypeBlobEntries[0]),
                       reinterpret_cast<uint64_t>(&kTypeBlobEntries[1])};
  std::memcpy(gRegistration, words, sizeof words);
  IxorRegisterDso(gRegistration);
}

}  // namespace

extern "C" [[gnu::visibility("default")]] void* IxorGetDsoObject2(void** out, uint32_t idsoHash, uint32_t processHash) {
  *out = nullptr;
  // A foreign process hash gives neither object nor error, and is checked before the IDso hash,
  // which does give an error. Success adds a reference for the caller.
  if (processHash != 0xa27169e6) return nullptr;
  if (idsoHash != 0x3ffd22f1) return standin::NewError(standin::kAbiBreakTypes, "IDso changed unexpectedly");
  DsoAddRef(&gDso);
  *out = &gDso;
  return nullptr;
}

// The control of the fake, for the tests.
extern "C" [[gnu::visibility("default")]] void FakeViewFailNext(const char* op) {
  std::lock_guard<std::mutex> lock(gMu);
  // The name must be one that is passed to Injected, such as "makeView"; any other never fires.
  gFailNext = op;
}
extern "C" [[gnu::visibility("default")]] const void* FakeViewLastError() {
  std::lock_guard<std::mutex> lock(gMu);
  return gLastError;
}
extern "C" [[gnu::visibility("default")]] void FakeViewWithhold(const char* iface) {
  std::lock_guard<std::mutex> lock(gMu);
  // Stays in force until another name is set, unlike the failure above, which is used up by one
  // call.
  gWithhold = iface;
}
// The next makeView hands out this view (still alive, so the caller holds a reference) with a new
// reference, where a new view's address would be that of one freed before.
extern "C" [[gnu::visibility("default")]] void FakeViewHandOutAgain(void* view) {
  std::lock_guard<std::mutex> lock(gMu);
  gHandOutAgain = view;
}
extern "C" [[gnu::visibility("default")]] void FakeViewTakeLog(std::vector<std::string>* out) {
  std::lock_guard<std::mutex> lock(gMu);
  out->swap(gLog);
  // The swap put the caller's old contents into the log, so they are dropped here.
  gLog.clear();
}
// Factories, managers and views alive, and the DSO object's count.
extern "C" [[gnu::visibility("default")]] int64_t FakeViewLive() { return gLive.load(); }
extern "C" [[gnu::visibility("default")]] int64_t FakeViewDsoRefs() { return gDso.refs.load(); }
