/*
 * Exercises reference-counted objects at the level of their binary interface. A Manager with four
 * interfaces is built by make, and helpers then call its function tables directly through raw
 * words, as a foreign caller would. The tests check the memory layout, the shared count, interface
 * queries with their flags, and exceptions turned into error words. Results are seen through two
 * shared globals, an event list and a pair of allocation counters, so tests clear the list or
 * compare differences instead of relying on a fresh start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "framework/detail/error-impl.h"
#include "framework/detail/ixor_base-impl.h"
#include "support/fake_object.h"
#include "support/quiet_listener.h"

// Counts the general allocator's calls of this program, to see what `make` leaves behind.
static long g_allocations = 0;
// Null deletes are left out of this count because the operator new below does not return null;
// that keeps the two counters comparable.
static long g_frees = 0;
// Replaces the allocator for the whole program, test framework included. Size 0 is raised to 1
// because malloc(0) may return null, which would be taken for a failed allocation.
void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p != nullptr) ++g_frees;
  std::free(p);
}
// Forwards to the unsized form, so a sized delete is counted once and in the same place.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using ixor::Ptr;
using ixor::View;
using ixor::detail::AbiPair;
namespace react = ixor::iface::com::ulmeda::tavrin::uitoolkit::react;
namespace view = ixor::iface::com::ulmeda::tavrin::uitoolkit::view;
namespace core = ixor::iface::com::ulmeda::ixor;

// Shared by the tests and not cleared automatically; a test that compares it empties it first.
std::vector<std::string> g_events;

// Records its own destruction. The name is a borrowed pointer, so it has to outlive the tracker;
// string literals do.
struct Tracker {
  const char* name;
  ~Tracker() { g_events.push_back(std::string("destroy ") + name); }
};

// Shaped like the view manager: four interfaces, fields destroyed in reverse order of declaration.
struct Manager : ixor::detail::Core<Manager, react::IViewManager, react::IContextDelegate, react::IPropsDelegate,
                                    react::ILayoutDelegate> {
  Tracker viewModule{"viewModule"};
  Tracker context{"context"};
  Tracker source{"source"};
  View<view::IView> madeView;
  const void* lastSelf = nullptr;

  // Making a Ptr from the stored view takes a new reference, and that one is handed to the caller,
  // who has to release it.
  Ptr<view::IView> makeView() {
    lastSelf = this;
    return Ptr<view::IView>(madeView);
  }
  // lastSelf is stored before the check, so the object pointer is recorded even when the call ends
  // in an exception.
  void updateContext(View<react::IContext> c) {
    lastSelf = this;
    if (!c) throw std::invalid_argument("no context");
  }
  // Throws on each call, to give the tests a failing entry whose result is a value word and an
  // error word.
  Ptr<react::IPropsRegistry> registerProps(View<react::IPropsRegistryBuilder>) {
    lastSelf = this;
    throw std::out_of_range("index out of range");
  }
  void updateProps(View<view::IView>, View<react::IJsObject>) { lastSelf = this; }
  void updateLayout(View<view::IView> v, View<react::ILayout> l) {
    lastSelf = this;
    g_events.push_back(v.get() == nullptr && l.get() == nullptr ? "layout null" : "layout");
  }
};

using QiFn = AbiPair<uint64_t> (*)(void*, const char*, uint64_t, int32_t, int32_t);
// An interface pointer points to a word that holds the address of its table. Slot 0 adds a
// reference, slot 1 releases one, slot 2 answers queries, and the interface's own methods start at
// slot 3.
void** Table(void* iface) { return *static_cast<void***>(iface); }
// The name goes over as pointer and length without relying on a terminator, so a trailing zero
// byte makes a different name. The casts to int32_t keep the bit pattern of the hash.
AbiPair<uint64_t> RawQuery(void* iface, const std::string& name, uint32_t hash, int32_t flags) {
  return reinterpret_cast<QiFn>(Table(iface)[2])(iface, name.data(), name.size(), static_cast<int32_t>(hash), flags);
}
void RawRelease(void* iface) { reinterpret_cast<void (*)(void*)>(Table(iface)[1])(iface); }
void RawAddRef(void* iface) { reinterpret_cast<void (*)(void*)>(Table(iface)[0])(iface); }

// The types and message an error object reports (its reference is released).
std::string Describe(core::IError* error) {
  // The Ptr takes over the caller's reference, so an error can be described only once.
  Ptr<core::IError> e(error);
  return "[" + std::string(e->getTypes().c_str()) + "] " + e->getMessage().c_str();
}

// The object starts with its table words, so the address of word k is the pointer for the
// interface at place k in the base list. Only 0 to 3 are table words; the count follows them.
void* Word(Manager* m, int k) { return reinterpret_cast<void**>(m) + k; }

const std::string kManager = "com.ulmeda.tavrin.uitoolkit.react.IViewManager";
const std::string kStandard = "com.ulmeda.ixor.IStandard";

TEST(ObjectCore, LayoutIsTableWordsThenCountThenFields) {
  Ptr<Manager> m = ixor::make<Manager>();
  EXPECT_EQ(m->RefCountForTesting(), 1u);
  auto* base = reinterpret_cast<char*>(m.get());
  EXPECT_EQ(reinterpret_cast<char*>(&m->viewModule), base + 5 * sizeof(void*));  // 4 words, the count
  // ILayoutDelegate is fourth in the base list, hence word 3. IStandard is reachable through all
  // four interfaces, and the first word is the fixed choice, the same one a query gives.
  EXPECT_EQ(static_cast<void*>(ixor::detail::StaticQueryInterface<react::ILayoutDelegate>(m.get())), Word(m.get(), 3));
  EXPECT_EQ(static_cast<void*>(ixor::detail::StaticQueryInterface<core::IStandard>(m.get())), Word(m.get(), 0));
  // Each word points to a table of exactly its interface's slots; slots 0-2 behave alike in all.
  for (int k = 0; k < 4; ++k) EXPECT_NE(Table(Word(m.get(), k))[2], nullptr);
}

// One count serves all the interface pointers. It goes from 1 to 2 through word 3, back to 1
// through word 1, and to 0 through word 3 again; only that last step may destroy the fields.
TEST(ObjectCore, LastReleaseDestroysFieldsInReverseOrder) {
  g_events.clear();
  Ptr<Manager> m = ixor::make<Manager>();
  void* layout = Word(m.get(), 3);
  RawAddRef(layout);
  EXPECT_EQ(m->RefCountForTesting(), 2u);
  // Detach gives up the pointer without releasing, so the two raw releases below account for both
  // references.
  Manager* raw = m.Detach();
  RawRelease(Word(raw, 1));
  EXPECT_TRUE(g_events.empty());
  RawRelease(layout);
  EXPECT_EQ(g_events, (std::vector<std::string>{"destroy source", "destroy context", "destroy viewModule"}));
}

struct QueryCase {
  std::string name;
  uint32_t hash;
  int32_t flags;
  int64_t expectedWord;  // >= 0: that table word's pointer, -1: null, other: the exact value + kExact
  uint64_t tags;         // ORed into the pointer for word results
  int countDelta;
  std::string error;  // empty: none
};
// Offset that keeps exact results apart from word numbers and from -1. A result of 5 is stored as
// -995 and read back as -995 + 1000 = 5.
constexpr int64_t kExact = -1000;

class Query : public ::testing::TestWithParam<QueryCase> {};

// Whichever of the four words the query enters by, the returned pointer must be the same, because
// callers compare such pointers for identity.
TEST_P(Query, AnswersThroughEveryInterfacePointerAlike) {
  const QueryCase& c = GetParam();
  Ptr<Manager> m = ixor::make<Manager>();
  for (int via = 0; via < 4; ++via) {
    SCOPED_TRACE(via);
    AbiPair<uint64_t> r = RawQuery(Word(m.get(), via), c.name, c.hash, c.flags);
    if (c.error.empty()) {
      EXPECT_EQ(r.error, nullptr);
    } else {
      ASSERT_NE(r.error, nullptr);
      EXPECT_EQ(Describe(r.error), c.error);
      EXPECT_EQ(r.value, 0u);  // the value word of a failed entry is zero
    }
    if (c.expectedWord >= 0) {
      // Table words are aligned to the pointer size, so the low bits of their addresses are zero
      // and bit 1 is free to carry the tag.
      EXPECT_EQ(r.value, reinterpret_cast<uint64_t>(Word(m.get(), static_cast<int>(c.expectedWord))) | c.tags);
    } else if (c.expectedWord == -1) {
      EXPECT_EQ(r.value, 0u);
    } else {
      EXPECT_EQ(r.value, static_cast<uint64_t>(c.expectedWord - kExact));
    }
    EXPECT_EQ(static_cast<int64_t>(m->RefCountForTesting()), 1 + c.countDelta);
    // Gives back what the query added, so the next pass starts from a count of 1 again. A moved
    // reference added nothing, so there is nothing to return.
    for (int i = 0; i < c.countDelta; ++i) m->release();
  }
}

const std::string kIdsoWrong = "wrong interface hash for ";
// The hash matters only once the name has matched: an unknown name with the manager's hash is just
// null, while the manager's name with a hash one higher is an error. For flags with unknown bits,
// bit 0 picks the form of the answer. Clear, as in 4, gives an error object; set, it gives the
// flags back with bit 1 removed, so 7 becomes 5 and -1 becomes -3.
INSTANTIATE_TEST_SUITE_P(
    ObjectCore, Query,
    ::testing::Values(
        QueryCase{kManager, 0x15d240ea, 0, 0, 0, 1, ""},
        QueryCase{kStandard, 0xb9e8c75c, 0, 0, 0, 1, ""},
        QueryCase{"com.ulmeda.tavrin.uitoolkit.react.IContextDelegate", 0x59518144, 0, 1, 0, 1, ""},
        QueryCase{"com.ulmeda.tavrin.uitoolkit.react.IPropsDelegate", 0x8ec29842, 0, 2, 0, 1, ""},
        QueryCase{"com.ulmeda.tavrin.uitoolkit.react.ILayoutDelegate", 0x4205eb4d, 0, 3, 0, 1, ""},
        // Names compare by length first, then bytes: a prefix, a trailing zero byte, another case.
        QueryCase{kManager.substr(0, kManager.size() - 1), 0x15d240ea, 0, -1, 0, 0, ""},
        QueryCase{kManager + std::string(1, '\0'), 0x15d240ea, 0, -1, 0, 0, ""},
        QueryCase{"com.ulmeda.tavrin.uitoolkit.react.iviewmanager", 0x15d240ea, 0, -1, 0, 0, ""},
        QueryCase{"com.ulmeda.ixor.IUnknownThing", 0x15d240ea, 0, -1, 0, 0, ""},
        QueryCase{kManager, 0x15d240eb, 0, -1, 0, 0,
                  "[com.ulmeda.ixor.AbiBreakError] wrong interface hash for " + kManager},
        // MOVE_REFERENCE: tagged with bit 1, the caller's reference stands for the result.
        QueryCase{kManager, 0x15d240ea, 2, 0, 2, 0, ""},
        QueryCase{"com.ulmeda.ixor.IUnknownThing", 0, 2, -1, 0, 0, ""},
        QueryCase{"com.ulmeda.tavrin.uitoolkit.react.ILayoutDelegate", 0x4205eb4d, 3, 3, 2, 0, ""},
        QueryCase{kManager, 0x15d240ea, 1, 0, 0, 1, ""},
        // Unknown bits decide before any name is looked at.
        QueryCase{kManager, 0x15d240ea, 4, -1, 0, 0, "[com.ulmeda.ixor.ForeignRuntimeError] St13runtime_error: unknown flags"},
        QueryCase{kManager, 0x15d240ea, 5, kExact + 5, 0, 0, ""},
        QueryCase{"no.such.Name", 0, 7, kExact + 5, 0, 0, ""},
        QueryCase{kManager, 0x15d240ea, -1, kExact + static_cast<int64_t>(-3), 0, 0, ""}));

// The flags are a signed 32-bit value, so all ones means -1. Clearing bit 1 gives -3, and widening
// to 64 bits copies the sign; widening without it would leave 0x00000000fffffffd.
TEST(ObjectCore, UnknownFlagsWithBit31FillTheUpperHalf) {
  Ptr<Manager> m = ixor::make<Manager>();
  AbiPair<uint64_t> r = RawQuery(m.get(), "x", 0, static_cast<int32_t>(0xffffffffu));
  EXPECT_EQ(r.value, 0xfffffffffffffffdu);
  EXPECT_EQ(r.error, nullptr);
}

// A method entered through word 3 receives a pointer three words into the object and must step
// back to its start before it touches a field. lastSelf shows which address the method ended up
// with.
TEST(ObjectCore, EntriesFindTheObjectFromTheirOwnWord) {
  g_events.clear();
  fake::FakeObject viewObject;
  Ptr<Manager> m = ixor::make<Manager>();
  m->madeView = View<view::IView>(viewObject.As<view::IView>());

  using LayoutFn = core::IError* (*)(void*, void*, void*);
  EXPECT_EQ(reinterpret_cast<LayoutFn>(Table(Word(m.get(), 3))[3])(Word(m.get(), 3), nullptr, nullptr), nullptr);
  EXPECT_EQ(m->lastSelf, m.get());
  EXPECT_EQ(g_events, std::vector<std::string>{"layout null"});

  using MakeViewFn = AbiPair<void*> (*)(void*);
  AbiPair<void*> made = reinterpret_cast<MakeViewFn>(Table(m.get())[3])(m.get());
  EXPECT_EQ(made.error, nullptr);
  EXPECT_EQ(made.value, viewObject.As<view::IView>());
  EXPECT_EQ(viewObject.count, 2);  // the member's reference went out with the value word
  RawRelease(made.value);

  using UpdatePropsFn = core::IError* (*)(void*, void*, void*);
  // Cleared because the calls above already left the right address here, and the check below would
  // pass without any call.
  m->lastSelf = nullptr;
  // Slot 4, since updateProps is the second method of its interface, after registerProps in slot
  // 3.
  EXPECT_EQ(reinterpret_cast<UpdatePropsFn>(Table(Word(m.get(), 2))[4])(Word(m.get(), 2), nullptr, nullptr), nullptr);
  EXPECT_EQ(m->lastSelf, m.get());
}

// An entry that returns a value reports failure in the second word of the pair, a void entry in
// its only word. The message begins with the type name as typeid gives it, in which St stands for
// std and 12 is the length of out_of_range.
TEST(ObjectCore, ExceptionsLeaveEntriesAsErrorWords) {
  Ptr<Manager> m = ixor::make<Manager>();
  using RegisterFn = AbiPair<void*> (*)(void*, void*);
  AbiPair<void*> r = reinterpret_cast<RegisterFn>(Table(Word(m.get(), 2))[3])(Word(m.get(), 2), nullptr);
  EXPECT_EQ(r.value, nullptr);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(Describe(r.error),
            "[com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError] "
            "St12out_of_range: index out of range");

  using ContextFn = core::IError* (*)(void*, void*);
  core::IError* e = reinterpret_cast<ContextFn>(Table(Word(m.get(), 1))[3])(Word(m.get(), 1), nullptr);
  EXPECT_EQ(Describe(e), "[com.ulmeda.ixor.ForeignInvalidArgumentError] St16invalid_argument: no context");
  EXPECT_EQ(m->RefCountForTesting(), 1u);
}

// The base is complete when the body throws, so make has to clean up an object whose own
// constructor never finished.
struct Throwing : support::QuietListener<Throwing> {
  explicit Throwing(int) { throw std::runtime_error("constructor failed"); }
};

TEST(ObjectCore, AThrowingConstructorLeavesNoAllocationBehind) {
  // Earlier tests and the test framework have allocated already, so only the differences from here
  // on mean anything.
  long allocations = g_allocations, frees = g_frees;
  EXPECT_THROW((void)ixor::make<Throwing>(1), std::runtime_error);
  // The exception object itself is not an operator new allocation.
  EXPECT_EQ(g_allocations - allocations, g_frees - frees);
  // Rules out an empty success in which both differences are zero because nothing was counted.
  EXPECT_GE(g_allocations - allocations, 1);
}

TEST(ObjectCoreDeathTest, StaticQueryOfNoObjectAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The cast gives the null pointer a class type for the template to work with. The expected text
  // comes from assert, so this test needs a build without NDEBUG; the pattern leaves the line
  // number open.
  EXPECT_DEATH((void)ixor::detail::StaticQueryInterface<react::IViewManager>(static_cast<Manager*>(nullptr)),
               R"(ixor_base-impl\.h:[0-9]+: .*Assertion `implementation != nullptr' failed)");
}

}  // namespace
