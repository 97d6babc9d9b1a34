// Calls into other components through the method facades: what arrives in the callee's slot, and what
// comes back. The peers are hand-laid tables with the exact slot signatures of the table convention.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "framework/detail/array-impl.h"
#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "framework/detail/process-impl.h"
#include "ixor_standin.h"
#include "support/quiet_listener.h"
#include "support/standin_test.h"

namespace {

using ixor::Ptr;
using ixor::String;
using ixor::StringView;
using ixor::View;
using ixor::detail::StringArray;
using ixor::iface::com::ulmeda::ixor::IError;
using ixor::iface::com::ulmeda::ixor::ILogger;
using ixor::iface::com::ulmeda::ixor::IStandard;
using ixor::iface::com::ulmeda::ixor::LogLevel;
namespace errors = ixor::iface::com::ulmeda::ixor::_ixor_;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;
using ixor::iface::com::ulmeda::tavrin::uitoolkit::graphics::Size;

// Two words in the integer result registers, value first.
struct Words {
  // The whole word is filled even when the result is a bool or one byte, so a test can put noise
  // above the bits that count and check that the facade ignores it.
  uint64_t value;
  void* error;
};
// A floating value in the first vector result register, the error in the first integer one.
struct FloatWords {
  // Under the x86-64 System V convention a struct of a double and a pointer is split this way, so
  // the member order and types must stay as they are.
  double value;
  void* error;
};

// Everything a peer saw, and what it answers.
struct Peer {
  explicit Peer(const void* const* t) : table(t) {}

  // Must stay the first member: As() hands out this field's address as the interface pointer, and
  // P() casts the same address back to a Peer. To a facade the peer is an object whose first word
  // points to its slot table.
  const void* const* table;
  // Stands for the one reference the test itself holds. Reaching zero frees nothing, because the
  // peers are local variables of the tests.
  int64_t refs = 1;
  int addRefs = 0;
  int releases = 0;

  int calls = 0;
  int32_t level = 0;
  uint32_t number = 0;
  // The pointer as received, not a copy of the text, so that a test can compare addresses. It is
  // readable only while the caller's buffer lives.
  const char* textData = nullptr;
  uint64_t textSize = 0;
  const void* arg = nullptr;
  const void* arg2 = nullptr;
  uint8_t byteAtArg = 0;
  double packed = 0;
  // Starts as 0xff, so a zero found later proves that the slot ran and saw a zero first byte in
  // the record.
  uint8_t recordByte0 = 0xff;
  // -1 means not measured; a real count read during the call replaces it.
  int64_t listenerRefsDuringCall = -1;

  uint64_t value = 0;
  // Owned by the peer until the next slot call that can fail. That call swaps it for null and
  // passes the reference on, so one assignment makes exactly one call fail.
  void* error = nullptr;
  double floatValue = 0;
  std::string fill;

  template <class I>
  I* As() {
    return reinterpret_cast<I*>(&table);
  }
};

Peer* P(void* self) { return static_cast<Peer*>(self); }

// The slot number is a template argument because the function cannot learn it from its caller. It
// aborts instead of returning, since the caller expects some other signature and would read a
// meaningless result.
template <size_t K>
void WrongSlot() {
  std::fprintf(stderr, "facade test: slot %zu was called\n", K);
  std::abort();
}

// A table of exactly the interface's slot count; the slots that a test does not set end the process
// with their number.
template <class I>
class FakeTable {
 public:
  // Fill has to run first, as it writes every slot and would wipe out the two counting functions.
  // Slot 2 keeps its aborting entry in all tables here, so a facade that calls it on a peer ends
  // the test run.
  FakeTable() {
    Fill(std::make_index_sequence<I::kSlotCount>{});
    Set(0, &AddRef);
    Set(1, &Release);
  }
  // Any function pointer is accepted and its type is erased, so the compiler cannot notice a
  // signature that doesn't match the slot. Check each one by hand against the interface.
  template <class Fn>
  FakeTable& Set(size_t slot, Fn* fn) {
    // at() throws for a slot beyond the interface's count, where plain indexing would write
    // outside the array.
    slots_.at(slot) = reinterpret_cast<const void*>(fn);
    return *this;
  }
  // Points into this object, so it is invalid once the table is gone or has been moved elsewhere.
  // The tests take it from function-local statics, after the chained temporary has been moved in.
  const void* const* data() const { return slots_.data(); }

 private:
  static void AddRef(void* self) noexcept {
    ++P(self)->addRefs;
    ++P(self)->refs;
  }
  static void Release(void* self) noexcept {
    ++P(self)->releases;
    --P(self)->refs;
  }
  // Expands to WrongSlot<0>, WrongSlot<1> and so on up to kSlotCount - 1, one distinct function
  // per slot.
  template <size_t... K>
  void Fill(std::index_sequence<K...>) {
    slots_ = {reinterpret_cast<const void*>(&WrongSlot<K>)...};
  }
  std::array<const void*, I::kSlotCount> slots_;
};

// Returns an object with a count of one, which belongs to the caller: either a Ptr adopts it or a
// peer's error field passes it on. The types are a comma-separated list with the most derived
// first.
IError* NewError(const std::string& types, const std::string& message = "peer failed") {
  return static_cast<IError*>(ixor_standin::MakeErrorObject(types, message));
}

std::string Text(const String& s) { return std::string(s.data(), s.size()); }

// The first float goes to the lower address, which is the low half of the register on a
// little-endian machine. Pack(12.5f, 7.25f) joins 0x41480000 and 0x40e80000 into the bits
// 0x40e8000041480000. memcpy moves the bits without a numeric conversion or an aliasing violation.
double Pack(float low, float high) {
  uint32_t halves[2];
  std::memcpy(&halves[0], &low, 4);
  std::memcpy(&halves[1], &high, 4);
  double packed;
  std::memcpy(&packed, halves, 8);
  return packed;
}
std::pair<float, float> Unpack(double packed) {
  float halves[2];
  std::memcpy(halves, &packed, 8);
  return {halves[0], halves[1]};
}

// ---- the peers' slots ------------------------------------------------------------------------------

void* LoggerLog(void* self, int32_t level, const char* text, uint64_t size, void* associated) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->level = level;
  p->textData = text;
  p->textSize = size;
  p->arg = associated;
  // Swapping in null keeps the peer from holding a pointer whose reference now belongs to the
  // caller; the next call succeeds.
  return std::exchange(p->error, nullptr);
}
Words LoggerIsEnabled(void* self, int32_t level) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->level = level;
  // The value goes out even beside an error, which lets a test check that the facade disregards
  // it.
  return {p->value, std::exchange(p->error, nullptr)};
}
Words LoggerGetChild(void* self, const char* text, uint64_t size) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->textData = text;
  p->textSize = size;
  return {p->value, std::exchange(p->error, nullptr)};
}

struct Listener;
// Set only around the one call that measures the listener's count. While it is null,
// LoaderPrefetch skips the measurement.
Listener* g_listener = nullptr;

Words LoaderPrefetch(void* self, const char* uri, uint64_t size, void* listener, void* config) noexcept;

void* CacheClear(void* self, const void* cacheType) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->arg = cacheType;
  // Read during the call, because the address may refer to a variable that is gone by the time the
  // test looks.
  p->byteAtArg = *static_cast<const uint8_t*>(cacheType);
  return std::exchange(p->error, nullptr);
}
Words ImageViewGetFit(void* self) noexcept {
  Peer* p = P(self);
  ++p->calls;
  return {p->value, std::exchange(p->error, nullptr)};
}
FloatWords ViewGetSize(void* self) noexcept {
  Peer* p = P(self);
  ++p->calls;
  return {p->floatValue, std::exchange(p->error, nullptr)};
}
void* BuilderPriority(void* self, uint32_t priority) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->number = priority;
  return std::exchange(p->error, nullptr);
}
void* BuilderPreferredSize(void* self, double size) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->packed = size;
  return std::exchange(p->error, nullptr);
}
// The first byte has to be read before the assignment overwrites it. Assigning also requires that
// the caller passed a properly constructed string, since the old content is released as part of
// it. The record is filled even when an error is returned.
void* JsGetString(void* self, IxorAbiArray* out, const char* key, uint64_t size) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->recordByte0 = out->bytes[0];
  p->textData = key;
  p->textSize = size;
  *reinterpret_cast<String*>(out) = String(StringView(p->fill));
  return std::exchange(p->error, nullptr);
}
// Answers three strings, with the test's own text in the middle, so that one array can mix short,
// long and empty elements.
void* JsGetAllKeys(void* self, IxorAbiArray* out) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->recordByte0 = out->bytes[0];
  *reinterpret_cast<StringArray*>(out) =
      StringArray{String("alpha"), String(StringView(p->fill)), String("")};
  return std::exchange(p->error, nullptr);
}
FloatWords JsGetDouble(void* self, const char* key, uint64_t size) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->textData = key;
  p->textSize = size;
  return {p->floatValue, std::exchange(p->error, nullptr)};
}

struct Listener : support::QuietListener<Listener> {};

// Defined after Listener because the count is read through a member, which needs the complete
// type.
Words LoaderPrefetch(void* self, const char* uri, uint64_t size, void* listener, void* config) noexcept {
  Peer* p = P(self);
  ++p->calls;
  p->textData = uri;
  p->textSize = size;
  p->arg = listener;
  p->arg2 = config;
  if (g_listener != nullptr) p->listenerRefsDuringCall = static_cast<int64_t>(g_listener->RefCountForTesting());
  return {p->value, std::exchange(p->error, nullptr)};
}

using FacadeTest = support::StandinTest;

// ---- the process object's calls --------------------------------------------------------------------

TEST_F(FacadeTest, AFailingGetComponentThrowsTheRegisteredClassAndLeavesTheHandle) {
  struct Case {
    const char* name;
    const char* injected;  // null: an unknown path
    const std::type_info& thrown;
  };
  // The third case lists a registered class followed by its bases, and the first entry must win.
  // When no listed type is registered, the general BaseError is thrown.
  const Case cases[] = {
      {"unknown path", nullptr, typeid(errors::InvalidArgumentError<>)},
      {"registered class", "com.ulmeda.ixor.NoSuchInterfaceError", typeid(errors::NoSuchInterfaceError<>)},
      {"derived registered class",
       "com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError",
       typeid(errors::ForeignOutOfBoundsError<>)},
      {"unregistered types", "com.example.SomethingElse", typeid(errors::BaseError<>)},
  };
  // An error object serves as a plain component here: only its address and count matter. Ptr
  // adopts the reference that NewError returned, so the count stays at one.
  Ptr<IStandard> existing(reinterpret_cast<IStandard*>(NewError("com.example.Held")));
  const uint64_t refs = ixor_standin::RefCount(existing.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the next getComponent call fail. The injected failure comes before any lookup, so it
    // doesn't matter that "/com.test.present" is not registered in this test.
    if (c.injected != nullptr) ixor_standin::FailNth("getComponent", 1, c.injected, "no component");
    // The copy adds a reference: the count is 1 before the loop, 2 within each case and 1 again
    // after it. A failed call that released or replaced the handle would show up in that number.
    Ptr<IStandard> handle = existing;
    IStandard* before = handle.get();
    try {
      handle = ixor::GetProcess()->getComponent(c.injected != nullptr ? "/com.test.present" : "/com.test.absent");
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // typeid on the reference gives the dynamic type, so this demands the exact class.
      // EXPECT_THROW would also accept a class derived from the expected one.
      EXPECT_EQ(typeid(e), c.thrown);
      if (c.injected != nullptr) EXPECT_EQ(std::string(e.what()), std::string("[") + c.injected + "]: no component");
    }
    // The exception leaves the statement before the assignment runs, so the old pointer must still
    // be there.
    EXPECT_EQ(handle.get(), before);
    EXPECT_EQ(ixor_standin::RefCount(existing.get()), refs + 1);
  }
  EXPECT_EQ(ixor_standin::RefCount(existing.get()), refs);
}

TEST_F(FacadeTest, GetComponentHandsOverTheCalleesReference) {
  IStandard* component = reinterpret_cast<IStandard*>(NewError("com.example.Component"));
  ixor_standin::RegisterComponent("/com.test.present", component);
  // One reference from NewError and one that the registry took for itself.
  EXPECT_EQ(ixor_standin::RefCount(component), 2u);
  {
    Ptr<IStandard> found = ixor::GetProcess()->getComponent("/com.test.present");
    EXPECT_EQ(found.get(), component);
    EXPECT_EQ(ixor_standin::RefCount(component), 3u);  // the registry's, ours, the result's
  }
  EXPECT_EQ(ixor_standin::RefCount(component), 2u);
  ixor_standin::UnregisterComponent("/com.test.present");
  // Adopts the test's own reference, held as a raw pointer until now, and releases it at the end
  // of the scope.
  Ptr<IStandard> last(component);
}

TEST_F(FacadeTest, MakeErrorReturnsANewObjectOrThrowsTheFailure) {
  {
    Ptr<IError> made = ixor::GetProcess()->makeError("com.example.A,com.example.B", "made here");
    ASSERT_TRUE(made);
    EXPECT_EQ(ixor_standin::RefCount(made.get()), 1u);
    EXPECT_EQ(Text(made->getTypes()), "com.example.A,com.example.B");
    EXPECT_EQ(Text(made->getMessage()), "made here");
  }
  ixor_standin::FailNth("makeError", 1, "com.ulmeda.ixor.OutOfMemoryError", "no room");
  EXPECT_THROW((void)ixor::GetProcess()->makeError("com.example.A", "lost"), errors::OutOfMemoryError<>);
}

// ---- loggers ---------------------------------------------------------------------------------------

FakeTable<ILogger>& LoggerTable() {
  static FakeTable<ILogger> table = std::move(
      FakeTable<ILogger>().Set(3, &LoggerLog).Set(4, &LoggerIsEnabled).Set(5, &LoggerGetChild));
  return table;
}

TEST_F(FacadeTest, LevelsCrossAs32BitIntegers) {
  // The last entry is no named level. As a signed byte -2 is 0xfe; extending the sign gives the
  // 32-bit -2, while filling with zeros would give 254.
  const std::pair<LogLevel, int32_t> levels[] = {
      {LogLevel::DEBUG, 0},   {LogLevel::INFO, 1},  {LogLevel::WARNING, 2},
      {LogLevel::ERROR, 3},   {LogLevel::FATAL, 4},
      {static_cast<LogLevel>(-2), -2},  // sign-extended from the byte, not 254
  };
  for (const auto& [level, wire] : levels) {
    SCOPED_TRACE(wire);
    // A fresh peer for each level, so that exactly two calls are expected at the end of the round.
    Peer logger{LoggerTable().data()};
    logger.As<ILogger>()->log(level, "text", View<IError>{});
    EXPECT_EQ(logger.level, wire);
    logger.value = 1;
    EXPECT_TRUE(logger.As<ILogger>()->isEnabled(level));
    EXPECT_EQ(logger.level, wire);
    EXPECT_EQ(logger.calls, 2);
  }
}

TEST_F(FacadeTest, LogPassesTheBytesAndTheAssociatedErrorWithoutAReference) {
  Peer logger{LoggerTable().data()};
  const char buffer[] = "[prefix]the line[suffix]";
  // "[prefix]" takes 8 characters, so the view covers bytes 8 to 15, "the line". The brackets on
  // both sides would appear if the facade passed the wrong start or relied on a terminator.
  logger.As<ILogger>()->log(LogLevel::INFO, StringView(buffer + 8, 8), View<IError>{});
  EXPECT_EQ(logger.textData, buffer + 8);  // not copied, no terminator added
  EXPECT_EQ(logger.textSize, 8u);
  EXPECT_EQ(logger.arg, nullptr);

  Ptr<IError> associated(NewError("com.example.Cause"));
  logger.As<ILogger>()->log(LogLevel::ERROR, "failed", View<IError>(associated));
  EXPECT_EQ(logger.arg, associated.get());
  EXPECT_EQ(ixor_standin::RefCount(associated.get()), 1u);
  // Both counters only go up, so a sum of zero rules out even a balanced pair of AddRef and
  // Release.
  EXPECT_EQ(logger.addRefs + logger.releases, 0);
}

TEST_F(FacadeTest, IsEnabledReadsTheLowBitOfTheByte) {
  // Only bit 0 decides. 0xffffff01 is true despite the noise above it, while 2, 0x100 and 0xfe are
  // false although a test for non-zero would call them true.
  const std::pair<uint64_t, bool> answers[] = {
      {0, false}, {1, true}, {0xffffff01u, true}, {2, false}, {0x100, false}, {0xfe, false}};
  for (const auto& [word, expected] : answers) {
    SCOPED_TRACE(word);
    Peer logger{LoggerTable().data()};
    logger.value = word;
    EXPECT_EQ(logger.As<ILogger>()->isEnabled(LogLevel::INFO), expected);
  }
}

TEST_F(FacadeTest, APairWithAnErrorIsAFailureWhateverItsValue) {
  Peer logger{LoggerTable().data()};
  Peer child{LoggerTable().data()};
  logger.value = 1;
  logger.error = NewError("com.ulmeda.ixor.InvalidOperationError");
  EXPECT_THROW((void)logger.As<ILogger>()->isEnabled(LogLevel::INFO), errors::InvalidOperationError<>);
  // A value word that looks like an interface is neither adopted nor released.
  logger.value = reinterpret_cast<uint64_t>(child.As<ILogger>());
  logger.error = NewError("com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_THROW((void)logger.As<ILogger>()->getChild("child"), errors::InvalidArgumentError<>);
  // Adopting the child would have led to a Release when the handle was destroyed, and that call
  // would be counted here.
  EXPECT_EQ(child.addRefs + child.releases, 0);
  logger.error = NewError("com.ulmeda.ixor.ForeignError");
  EXPECT_THROW(logger.As<ILogger>()->log(LogLevel::INFO, "x", View<IError>{}), errors::ForeignError<>);
}

TEST_F(FacadeTest, AReturnedInterfaceIsAdoptedWithoutAnAddRef) {
  Peer logger{LoggerTable().data()};
  Peer child{LoggerTable().data()};
  logger.value = reinterpret_cast<uint64_t>(child.As<ILogger>());
  {
    Ptr<ILogger> got = logger.As<ILogger>()->getChild("suffix");
    EXPECT_EQ(got.get(), child.As<ILogger>());
    EXPECT_EQ(std::string(logger.textData, logger.textSize), "suffix");
    EXPECT_EQ(child.addRefs, 0);
  }
  // The handle took over the reference that came with the return value, so its destructor makes
  // the single Release call.
  EXPECT_EQ(child.releases, 1);
  // A null word without an error is a null handle, not a failure.
  logger.value = 0;
  EXPECT_FALSE(logger.As<ILogger>()->getChild("none"));
}

// ---- the UI toolkit's calls ------------------------------------------------------------------------

TEST_F(FacadeTest, PrefetchPassesANullConfigAndTheListenerWithoutAReference) {
  static FakeTable<view::IImageLoader> table = std::move(FakeTable<view::IImageLoader>().Set(4, &LoaderPrefetch));
  // Nothing is set beyond the two counting slots, so the facade may do no more with the returned
  // request than count references.
  static FakeTable<view::IImageLoadRequest> requestTable;
  Peer loader{table.data()};
  Peer request{requestTable.data()};
  loader.value = reinterpret_cast<uint64_t>(request.As<view::IImageLoadRequest>());
  auto listener = ixor::make<Listener>();
  // Lets the slot read the count while the call is running. A temporary reference taken and
  // dropped by the facade would be invisible afterwards.
  g_listener = listener.get();
  const std::string uri = "https://example.com/a.png";
  {
    Ptr<view::IImageLoadRequest> got = loader.As<view::IImageLoader>()->prefetch(
        uri, View<view::IImageLoadListener>(listener), View<view::IImageOptions>{});
    EXPECT_EQ(got.get(), request.As<view::IImageLoadRequest>());
  }
  g_listener = nullptr;
  EXPECT_EQ(loader.textData, uri.data());
  EXPECT_EQ(loader.textSize, uri.size());
  // The interface pointer need not equal the listener object's own address, so the comparison uses
  // the converted pointer.
  EXPECT_EQ(loader.arg, ixor::detail::StaticQueryInterface<view::IImageLoadListener>(listener.get()));
  EXPECT_EQ(loader.arg2, nullptr);
  EXPECT_EQ(loader.listenerRefsDuringCall, 1);
  EXPECT_EQ(request.addRefs, 0);
  EXPECT_EQ(request.releases, 1);

  // A config travels as its raw pointer.
  static FakeTable<view::IImageOptions> optionsTable;
  Peer options{optionsTable.data()};
  // Otherwise the second call would return the request again, and another handle would adopt and
  // release it without a reference of its own.
  loader.value = 0;
  (void)loader.As<view::IImageLoader>()->prefetch(uri, View<view::IImageLoadListener>(listener),
                                                  View<view::IImageOptions>(options.As<view::IImageOptions>()));
  EXPECT_EQ(loader.arg2, options.As<view::IImageOptions>());
  EXPECT_EQ(options.addRefs + options.releases, 0);
}

TEST_F(FacadeTest, ClearPassesTheAddressOfTheCacheTypeByte) {
  static FakeTable<view::IImageCacheManager> table = std::move(FakeTable<view::IImageCacheManager>().Set(3, &CacheClear));
  Peer manager{table.data()};
  for (const auto& [type, byte] : {std::pair{view::CacheType::PERSISTENT, 0}, std::pair{view::CacheType::MEMORY, 1}}) {
    SCOPED_TRACE(byte);
    // A named variable gives the test an address to compare with the one the slot received; clear
    // must pass on this object, not a temporary copy.
    const view::CacheType cacheType = type;
    manager.As<view::IImageCacheManager>()->clear(cacheType);
    EXPECT_EQ(manager.arg, &cacheType);
    EXPECT_EQ(manager.byteAtArg, byte);
  }
  manager.error = NewError("com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_THROW(manager.As<view::IImageCacheManager>()->clear(view::CacheType::MEMORY), errors::InvalidArgumentError<>);
}

FakeTable<view::IImageView>& ImageViewTable() {
  // Both slot numbers count from the start of the whole table, inherited slots included. An
  // inherited slot keeps its number in the derived interface, so one table answers calls made as
  // IImageView and as IView.
  static FakeTable<view::IImageView> table =
      std::move(FakeTable<view::IImageView>().Set(46, &ImageViewGetFit).Set(14, &ViewGetSize));
  return table;
}

TEST_F(FacadeTest, GetFitReturnsTheLowByte) {
  Peer imageView{ImageViewTable().data()};
  for (uint8_t fit = 0; fit <= 4; ++fit) {
    SCOPED_TRACE(fit);
    // For a fit of 3 the word is 0xdeadbe03, and the facade must return 3. Comparing or
    // range-checking the full word would fail.
    imageView.value = 0xdeadbe00u | fit;  // the bytes above the Fit are padding
    EXPECT_EQ(imageView.As<view::IImageView>()->getFit(), view::Fit{fit});
  }
  imageView.value = 3;
  imageView.error = NewError("com.ulmeda.ixor.ForeignError");
  EXPECT_THROW((void)imageView.As<view::IImageView>()->getFit(), errors::ForeignError<>);
}

TEST_F(FacadeTest, SizesTravelInOneVectorRegisterWidthLow) {
  Peer imageView{ImageViewTable().data()};
  imageView.floatValue = Pack(12.5f, 7.25f);
  // Through the derived interface and through its base: the same slot.
  EXPECT_EQ(imageView.As<view::IImageView>()->getSize(), (Size{12.5f, 7.25f}));
  EXPECT_EQ(View<view::IView>(imageView.As<view::IImageView>())->getSize(), (Size{12.5f, 7.25f}));
  imageView.error = NewError("com.ulmeda.ixor.ForeignError");
  EXPECT_THROW((void)imageView.As<view::IView>()->getSize(), errors::ForeignError<>);

  static FakeTable<view::IImageOptionsBuilder> builderTable = std::move(
      FakeTable<view::IImageOptionsBuilder>().Set(3, &BuilderPriority).Set(5, &BuilderPreferredSize));
  Peer builder{builderTable.data()};
  builder.As<view::IImageOptionsBuilder>()->preferredSize(Size{640.0f, 360.0f});
  EXPECT_EQ(Unpack(builder.packed), std::make_pair(640.0f, 360.0f));
  // The largest 32-bit value shows that the argument isn't narrowed or clamped on its way.
  builder.As<view::IImageOptionsBuilder>()->priority(0xffffffffu);
  EXPECT_EQ(builder.number, 0xffffffffu);
}

// ---- results through a string or array record -------------------------------------------------------

FakeTable<react::IJsObject>& JsObjectTable() {
  static FakeTable<react::IJsObject> table = std::move(
      FakeTable<react::IJsObject>().Set(3, &JsGetAllKeys).Set(7, &JsGetString).Set(9, &JsGetDouble));
  return table;
}

TEST_F(FacadeTest, GetStringFillsAnEmptyRecord) {
  Peer object{JsObjectTable().data()};
  // The lengths cover short text, an empty result and 100 characters, which is long enough to need
  // a heap block.
  for (const std::string& value : {std::string("short"), std::string(""), std::string(100, 'L')}) {
    SCOPED_TRACE(value.size());
    object.fill = value;
    const std::string key = "uri";
    const String got = object.As<react::IJsObject>()->getString(key);
    EXPECT_EQ(Text(got), value);
    EXPECT_EQ(object.recordByte0, 0u);
    EXPECT_EQ(object.textData, key.data());
    EXPECT_EQ(object.textSize, 3u);
  }
}

TEST_F(FacadeTest, AFailedGetStringThrowsAndDropsWhatThePeerFilledIn) {
  Peer object{JsObjectTable().data()};
  // A misbehaving peer: fills a heap record and reports a failure all the same.
  object.fill = std::string(200, 'x');
  object.error = NewError("com.ulmeda.tavrin.uitoolkit.react.KeyNotFoundError,com.ulmeda.ixor.InvalidArgumentError");
  EXPECT_THROW((void)object.As<react::IJsObject>()->getString("missing"), errors::InvalidArgumentError<>);
}

TEST_F(FacadeTest, GetAllKeysFillsAnArrayOfStrings) {
  Peer object{JsObjectTable().data()};
  // The text is too long to be stored inside the string record, unlike "alpha" and the empty
  // string, so exactly one element owns a block.
  object.fill = std::string(40, 'k');  // one element on the heap
  uint64_t destroyed = 0;
  {
    const StringArray keys = object.As<react::IJsObject>()->getAllKeys();
    // Taken after the call returned, so that blocks freed while the result was being built don't
    // count. The variable lives outside the scope because the difference is read after keys is
    // destroyed.
    destroyed = ixor_standin::CallCount("IxorArrayFinishDestroy");
    EXPECT_EQ(object.recordByte0, 0u);
    // Stops the test on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(Text(keys[0]), "alpha");
    EXPECT_EQ(Text(keys[1]), object.fill);
    EXPECT_EQ(Text(keys[2]), "");
  }
  // The array's block and the one heap element's, each given back once.
  EXPECT_EQ(ixor_standin::CallCount("IxorArrayFinishDestroy") - destroyed, 2u);
}

TEST_F(FacadeTest, GetDoubleComesBackInTheVectorRegister) {
  Peer object{JsObjectTable().data()};
  object.floatValue = 0.1;
  // Exact equality is intended, since the bits should arrive unchanged. A detour through float
  // would give about 0.100000001.
  EXPECT_EQ(object.As<react::IJsObject>()->getDouble("width"), 0.1);
  EXPECT_EQ(std::string(object.textData, object.textSize), "width");
  object.error = NewError("com.ulmeda.ixor.ForeignError");
  EXPECT_THROW((void)object.As<react::IJsObject>()->getDouble("width"), errors::ForeignError<>);
}

}  // namespace
