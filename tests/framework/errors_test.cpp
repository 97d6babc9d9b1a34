// labels: tsan
// Error objects returned by other components become the registered exceptions; the three
// registration sections describe every registered class once, in parallel.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "framework/abi/runtime.h"
#include "framework/detail/error-impl.h"
#include "framework/detail/error_throw-impl.h"
#include "framework/detail/hash-impl.h"
#include "framework/detail/process-impl.h"
#include "framework/detail/sections-impl.h"
#include "ixor_standin.h"
#include "standin_abi.h"
#include "support/assertion_report.h"
#include "support/standin_test.h"

namespace {

using ixor::Ptr;
using ixor::detail::ErrorDescriptor;
using ixor::detail::ErrorHandlerFn;
using ixor::detail::ErrorSearchResult;
using ixor::detail::ThrowErrorAsException;
using ixor::detail::ThrowIfError;
using ixor::iface::com::ulmeda::ixor::IError;
namespace errors = ixor::iface::com::ulmeda::ixor::_ixor_;
namespace react_errors = ixor::iface::com::ulmeda::tavrin::uitoolkit::react::_ixor_;

// A search that the test can watch or overrule; otherwise the stand-in's own answer.
struct SearchSpy {
  // Counts searches since SetUp; a second one means that the framework searched again for the
  // failure of the first.
  int calls = 0;
  IError* error = nullptr;
  uint64_t count = 0;
  const uint32_t* index = nullptr;
  const ErrorDescriptor* descriptors = nullptr;
  // Read on entry, before the real search runs, so it shows what the framework itself holds at
  // that moment.
  uint64_t refsDuringSearch = 0;
  // One entry per search, which lets a test tell whether an earlier object was released before the
  // next search began.
  std::vector<int64_t> liveDuringSearch;
  // While set, the call is still recorded, but `answer` is returned and the real search is not
  // reached.
  bool overrule = false;
  ErrorSearchResult answer{};
};
// Written without a lock by the function below, so searches must not run on several threads at
// once while a test uses it.
SearchSpy spy;

}  // namespace

// Defined in the program, so the framework's calls land here before they reach libixor.so.
extern "C" ErrorSearchResult IxorErrorSearch(IError* error, uint64_t count, const uint32_t* index,
                                             const ErrorDescriptor* descriptors) {
  using Fn = ErrorSearchResult (*)(IError*, uint64_t, const uint32_t*, const ErrorDescriptor*);
  // RTLD_NEXT finds the definition that comes after the program's own in lookup order. Calling by
  // plain name would come back to this function without end. The static keeps the result after the
  // first call.
  static const auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "IxorErrorSearch"));
  if (next == nullptr) std::abort();
  ++spy.calls;
  spy.error = error;
  spy.count = count;
  spy.index = index;
  spy.descriptors = descriptors;
  spy.refsDuringSearch = ixor_standin::RefCount(error);
  spy.liveDuringSearch.push_back(ixor_standin::LiveObjects());
  if (spy.overrule) return spy.answer;
  return next(error, count, index, descriptors);
}

namespace {

// Nearest class first, then its ancestors. BaseError is the root and is left out of such lists.
constexpr const char* kForeignOutOfBoundsTypes =
    "com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError";

// The new object carries one reference, which belongs to whoever receives the pointer; most tests
// pass it straight into a throw.
IError* NewError(const std::string& types, const std::string& message) {
  return static_cast<IError*>(ixor_standin::MakeErrorObject(types, message));
}

std::string Text(const ixor::String& s) { return std::string(s.data(), s.size()); }

// The registered classes in registration order, with their types lists.
struct Registered {
  const char* name;
  const char* types;
  const std::type_info& type;
};
// From the catalogue, through the generator; the ancestor lists are checked against written-out ones
// (TypesListsNameEveryAncestorButTheRoot).
#define IXOR_REGISTERED_ROW(NS, NAME, TYPES) {#NAME, TYPES, typeid(NS::NAME<>)},
// One row per registered class, expanded from the generated list. Since the order is that of
// registration, the product test can compare position by position.
const Registered kRegistered[] = {IXOR_REGISTERED_ERRORS(IXOR_REGISTERED_ROW)};
#undef IXOR_REGISTERED_ROW
constexpr size_t kRegisteredCount = std::size(kRegistered);

// The class's own id is the part before the first comma. With no comma, find gives npos and substr
// returns the whole string.
std::string OwnId(const std::string& types) { return types.substr(0, types.find(',')); }

// The stand-in's hash rather than the framework's: the index must hold this very function.
using standin::Fnv1aHash32;

// Every reference that a test took is given back by the time it ends (the fixture checks).
class ErrorsTest : public support::StandinTest {
 protected:
  void SetUp() override {
    support::StandinTest::SetUp();
    // Clears the records, any overruled answer included, so that no test sees the searches of the
    // one before.
    spy = SearchSpy{};
  }
  void TearDown() override {
    // A test that stops early can leave the overrule set, so it is lifted before the base class
    // does its own work.
    spy.overrule = false;
    support::StandinTest::TearDown();
  }
};

// Throws the exception that stands for a new error object of these types, and hands it to `check`.
template <class Check>
void ThrowAndCatch(IError* error, Check&& check) {
  try {
    // The exception takes over the reference in `error`, so callers must not release the pointer
    // afterwards. `check` runs while the exception, and with it the object, is still alive.
    ThrowErrorAsException<false>(error);
  } catch (const std::exception& e) {
    check(e);
    return;
  }
  ADD_FAILURE() << "not a std::exception";
}

TEST_F(ErrorsTest, NoRegisteredMatchThrowsBaseErrorWithTheSameObject) {
  // BaseError is among the unmatched types because it has no section entries. It is what gets
  // thrown when the search finds nothing, even for an empty types list.
  for (const char* types : {"com.ulmeda.ixor.BaseError", "com.example.Unknown", "com.example.A,com.example.B", ""}) {
    SCOPED_TRACE(types);
    IError* raw = NewError(types, "m");
    ThrowAndCatch(raw, [&](const std::exception& e) {
      // typeid on a polymorphic reference gives the dynamic type, so a class derived from
      // BaseError would fail here although it could be caught as one.
      EXPECT_EQ(typeid(e), typeid(errors::BaseError<>));
      auto& base = dynamic_cast<const errors::BaseError<>&>(e);
      EXPECT_EQ(base.error.get(), raw);
      // The exception holds the sole reference: the object was handed over, not copied or shared.
      EXPECT_EQ(ixor_standin::RefCount(raw), 1u);
    });
  }
}

TEST_F(ErrorsTest, ForeignOutOfBoundsIsCaughtAsEachAncestor) {
  // Makes a new error object on each call, since each throw consumes the one it is given.
  auto raise = [] { ThrowErrorAsException<false>(NewError(kForeignOutOfBoundsTypes, "index 7 of 3")); };
  EXPECT_THROW(raise(), errors::ForeignOutOfBoundsError<>);
  EXPECT_THROW(raise(), errors::OutOfBoundsError<>);
  EXPECT_THROW(raise(), errors::InvalidArgumentError<>);
  EXPECT_THROW(raise(), errors::BaseError<>);
  try {
    raise();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), (std::string("[") + kForeignOutOfBoundsTypes + "]: index 7 of 3").c_str());
  }
}

TEST_F(ErrorsTest, WhatShowsTheTypesThatTheObjectReportsNotTheClassList) {
  // Matched on its first type, but reporting a longer list of its own.
  const std::string reported = "com.ulmeda.ixor.InvalidOperationError,com.example.Extra";
  ThrowAndCatch(NewError(reported, "busy"), [&](const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(errors::InvalidOperationError<>));
    EXPECT_EQ(std::string(e.what()), "[" + reported + "]: busy");
  });
}

TEST_F(ErrorsTest, EveryRegisteredClassMapsToItself) {
  for (const Registered& r : kRegistered) {
    SCOPED_TRACE(r.name);
    // By its whole types list, and by its own id alone.
    for (const std::string& types : {std::string(r.types), OwnId(r.types)}) {
      // The id alone must be enough to find the class, as the index holds the hash of the id and
      // not of the whole list.
      ThrowAndCatch(NewError(types, "x"), [&](const std::exception& e) { EXPECT_EQ(typeid(e), r.type); });
    }
  }
}

// The generator walks each error's parents; written out here for every class with more than one id,
// and for the registered set as a whole.
TEST(ErrorClasses, TypesListsNameEveryAncestorButTheRoot) {
  struct Case {
    const char* types;
    const char* expected;
  } cases[] = {
      {ixor::detail::ErrorTraits<errors::OutOfBoundsError<>>::kTypes,
       "com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError"},
      {ixor::detail::ErrorTraits<errors::ForeignOutOfBoundsError<>>::kTypes, kForeignOutOfBoundsTypes},
      {ixor::detail::ErrorTraits<errors::RangeError<>>::kTypes,
       "com.ulmeda.ixor.RangeError,com.ulmeda.ixor.InvalidArgumentError"},
      {ixor::detail::ErrorTraits<react_errors::KeyNotFoundError<>>::kTypes,
       "com.ulmeda.tavrin.uitoolkit.react.KeyNotFoundError,com.ulmeda.ixor.InvalidArgumentError"},
      {ixor::detail::ErrorTraits<errors::AbiBreakError<>>::kTypes, "com.ulmeda.ixor.AbiBreakError"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.types, c.expected);
  // The lists are only text, so the C++ inheritance that makes catching by ancestor work is
  // checked apart from them.
  EXPECT_TRUE((std::is_base_of_v<errors::OutOfBoundsError<>, errors::ForeignOutOfBoundsError<>>));
  EXPECT_TRUE((std::is_base_of_v<errors::InvalidArgumentError<>, react_errors::KeyNotFoundError<>>));
  // Count, first name and last name are written out by hand, so a change in the generated list
  // cannot pass unnoticed. Registering a new class means updating them.
  EXPECT_EQ(kRegisteredCount, 15u);
  EXPECT_STREQ(kRegistered[0].name, "AbiBreakError");
  EXPECT_STREQ(kRegistered[kRegisteredCount - 1].name, "InvalidOperationError");
}

TEST_F(ErrorsTest, TheSearchIsGivenTheSectionsAndTheObjectKeepsItsReference) {
  auto index = IXOR_SECTION(uint32_t, GetErrorIndex);
  auto descriptions = IXOR_SECTION(ErrorDescriptor, GetErrDesc);
  IError* raw = NewError("com.ulmeda.ixor.InvalidArgumentError", "x");
  EXPECT_THROW(ThrowErrorAsException<false>(raw), errors::InvalidArgumentError<>);
  EXPECT_EQ(spy.calls, 1);
  EXPECT_EQ(spy.error, raw);
  EXPECT_EQ(spy.count, kRegisteredCount);
  // Equal addresses, not just equal contents: the search gets the sections in place.
  EXPECT_EQ(spy.index, index.data());
  EXPECT_EQ(spy.descriptors, descriptions.data());
  // The search only borrows the object, and no extra reference is taken for it.
  EXPECT_EQ(spy.refsDuringSearch, 1u);
}

TEST_F(ErrorsTest, AFailedSearchThrowsTheFailureAndReleasesTheOriginal) {
  // Makes the first search fail with an error object of its own; the second search, for that
  // failure, is answered normally.
  ixor_standin::FailNth("IxorErrorSearch", 1, "com.ulmeda.ixor.InvalidOperationError", "search broke");
  IError* original = NewError("com.ulmeda.ixor.InvalidArgumentError", "original");
  ThrowAndCatch(original, [&](const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(errors::InvalidOperationError<>));
    EXPECT_EQ(std::string(e.what()), "[com.ulmeda.ixor.InvalidOperationError]: search broke");
    // Only the failure's object is left alive: the original went before the throw.
    EXPECT_EQ(ixor_standin::LiveObjects(), live_ + 1);
    // The exception carries the failure's object, so the original error is lost to the catcher.
    EXPECT_NE(dynamic_cast<const errors::BaseError<>&>(e).error.get(), original);
  });
  // The failure was searched for in turn, after the original had been released.
  ASSERT_EQ(spy.calls, 2);
  EXPECT_EQ(spy.liveDuringSearch[0], live_ + 1);  // the original (the runtime makes its failure after)
  EXPECT_EQ(spy.liveDuringSearch[1], live_ + 1);  // the failure alone
}

// The fallback goes one level deep. When the search for the first failure fails too, the framework
// stops searching and throws a fixed error, which keeps a search that always fails from recursing
// without end.
TEST_F(ErrorsTest, AFailedFallbackThrowsMalformedErrorRecursive) {
  ixor_standin::FailNth("IxorErrorSearch", 1, "com.ulmeda.ixor.InvalidOperationError", "first");
  ixor_standin::FailNth("IxorErrorSearch", 2, "com.ulmeda.ixor.InvalidOperationError", "second");
  ThrowAndCatch(NewError("com.ulmeda.ixor.InvalidArgumentError", "original"), [&](const std::exception& e) {
    ASSERT_EQ(typeid(e), typeid(errors::MalformedErrorError<>));
    const auto& error = dynamic_cast<const errors::MalformedErrorError<>&>(e).error;
    EXPECT_EQ(Text(error->getTypes()), "com.ulmeda.ixor.MalformedErrorError");
    EXPECT_EQ(Text(error->getMessage()), "[recursive]");
    // The original and both failures are gone; only the new error object lives.
    EXPECT_EQ(ixor_standin::LiveObjects(), live_ + 1);
  });
  // The final MalformedErrorError is thrown directly, with no third search.
  EXPECT_EQ(spy.calls, 2);
}

TEST_F(ErrorsTest, WhatIsMadeOnceAndAsksTheErrorObjectOnce) {
  ThrowAndCatch(NewError("com.ulmeda.ixor.InvalidArgumentError", "Cannot make UI component"),
                [&](const std::exception& e) {
                  ixor_standin::ResetCounts();  // the search read the types too
                  const char* first = e.what();
                  const char* second = e.what();
                  // Comparing pointers rather than text shows that the second call returned the
                  // stored string and did not build another.
                  EXPECT_EQ(first, second);
                  EXPECT_STREQ(first, "[com.ulmeda.ixor.InvalidArgumentError]: Cannot make UI component");
                  EXPECT_EQ(ixor_standin::CallCount("getTypes"), 1u);
                  EXPECT_EQ(ixor_standin::CallCount("getMessage"), 1u);
                });
}

// The text needs both getTypes and getMessage, so each is made to fail in turn. what() must not
// let the failure out; it returns a fixed text and keeps returning it.
TEST_F(ErrorsTest, AFailureToMakeTheTextIsCachedAndNeverRetried) {
  for (const char* op : {"getTypes", "getMessage"}) {
    SCOPED_TRACE(op);
    ThrowAndCatch(NewError("com.ulmeda.ixor.InvalidArgumentError", "m"), [&](const std::exception& e) {
      // The search made while throwing may have called the same operations; only the calls made by
      // what() are to count.
      ixor_standin::ResetCounts();
      ixor_standin::FailNth(op, 1, "com.ulmeda.ixor.OutOfMemoryError");
      // The failure is thrown in turn; a search that answers at once keeps it from reading the types.
      spy.overrule = true;
      spy.answer = ErrorSearchResult{0, nullptr};
      EXPECT_STREQ(e.what(), "[error making error message]");
      EXPECT_STREQ(e.what(), "[error making error message]");
      // Two calls of what() but one of the operation: the second was answered from the cached
      // failure.
      EXPECT_EQ(ixor_standin::CallCount(op), 1u);
      spy.overrule = false;
      // The failure's own error object was dropped with its exception.
      EXPECT_EQ(ixor_standin::LiveObjects(), live_ + 1);
    });
  }
}

TEST_F(ErrorsTest, ConcurrentFirstCallsOfWhatAgreeOnOnePointer) {
  ThrowAndCatch(NewError(kForeignOutOfBoundsTypes, "raced"), [&](const std::exception& e) {
    // Holds the threads back until all of them have been started, so that their first calls of
    // what() overlap as far as possible.
    std::atomic<bool> go{false};
    std::vector<const char*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        // Each thread writes its own element and the main thread reads only after the joins, so
        // `seen` needs no lock.
        seen[i] = e.what();
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    // All must have got the same pointer: a thread that lost the race may not return a string of
    // its own.
    for (const char* p : seen) EXPECT_EQ(p, e.what());
    EXPECT_STREQ(e.what(), (std::string("[") + kForeignOutOfBoundsTypes + "]: raced").c_str());
  });
}

TEST_F(ErrorsTest, CopiesOfAnExceptionShareItsErrorObject) {
  IError* raw = NewError("com.ulmeda.ixor.RangeError,com.ulmeda.ixor.InvalidArgumentError", "r");
  try {
    ThrowErrorAsException<false>(raw);
  } catch (const errors::RangeError<>& e) {
    {
      errors::RangeError<> copy = e;
      EXPECT_EQ(copy.error.get(), raw);
      // The copy adds a reference to the same object; leaving the inner block gives it back, and
      // the count returns to 1.
      EXPECT_EQ(ixor_standin::RefCount(raw), 2u);
      EXPECT_STREQ(copy.what(), e.what());
    }
    EXPECT_EQ(ixor_standin::RefCount(raw), 1u);
  }
}

TEST_F(ErrorsTest, AFrameworkErrorFromAMessageMakesItsObjectWithTheClassTypes) {
  try {
    throw errors::ForeignOutOfBoundsError<>("out of bounds");
  } catch (const errors::OutOfBoundsError<>& e) {
    // The object is made once, in the constructor, and catching by an ancestor's type neither
    // makes another nor adds a reference.
    EXPECT_EQ(ixor_standin::CallCount("makeError"), 1u);
    EXPECT_EQ(ixor_standin::RefCount(e.error.get()), 1u);
    EXPECT_EQ(Text(e.error->getTypes()), kForeignOutOfBoundsTypes);
    EXPECT_EQ(Text(e.error->getMessage()), "out of bounds");
  }
}

TEST_F(ErrorsTest, AFailingMakeErrorThrowsItsOwnErrorInstead) {
  ixor_standin::FailNth("makeError", 1, "com.ulmeda.ixor.OutOfMemoryError", "no memory for errors");
  try {
    // The constructor fails while the operand of throw is being evaluated, so its OutOfMemoryError
    // leaves instead and the InvalidArgumentError is never thrown.
    throw errors::InvalidArgumentError<>("never made");
  } catch (const errors::BaseError<>& e) {
    EXPECT_EQ(typeid(e), typeid(errors::OutOfMemoryError<>));
    EXPECT_STREQ(e.what(), "[com.ulmeda.ixor.OutOfMemoryError]: no memory for errors");
  }
}

TEST_F(ErrorsTest, ThrowIfErrorReturnsOnNullAndThrowsOtherwise) {
  ThrowIfError(nullptr);
  // A null error means success and returns before any search takes place.
  EXPECT_EQ(spy.calls, 0);
  EXPECT_THROW(ThrowIfError(NewError("com.ulmeda.ixor.AbiBreakError", "x")), errors::AbiBreakError<>);
}

// Walks a class's three entries: the positions must agree in every section.
struct SectionEntry {
  uint32_t index;
  ErrorDescriptor descriptor;
  ErrorHandlerFn handler;
};
std::vector<SectionEntry> ProgramSections() {
  auto index = IXOR_SECTION(uint32_t, GetErrorIndex);
  auto descriptions = IXOR_SECTION(ErrorDescriptor, GetErrDesc);
  auto handlers = IXOR_SECTION(ErrorHandlerFn, GetErrHandlers);
  // These report a mismatch but let the walk go on; the loop below stops at the shortest section,
  // so it does not read past the end of another.
  EXPECT_EQ(index.size(), descriptions.size());
  EXPECT_EQ(index.size(), handlers.size());
  std::vector<SectionEntry> entries;
  for (size_t i = 0; i < index.size() && i < descriptions.size() && i < handlers.size(); ++i) {
    entries.push_back({index[i], descriptions[i], handlers[i]});
  }
  return entries;
}

TEST_F(ErrorsTest, EachRegisteredClassHasOneParallelEntryInEachSection) {
  // Byte sizes: nothing else may lie in the sections.
  EXPECT_EQ(__ixor_GetErrorIndex_end - __ixor_GetErrorIndex_start, 4 * static_cast<long>(kRegisteredCount));
  EXPECT_EQ(__ixor_GetErrDesc_end - __ixor_GetErrDesc_start, 16 * static_cast<long>(kRegisteredCount));
  EXPECT_EQ(__ixor_GetErrHandlers_end - __ixor_GetErrHandlers_start, 8 * static_cast<long>(kRegisteredCount));
  std::set<std::string> seen;
  for (const SectionEntry& entry : ProgramSections()) {
    // Built from pointer and length, so the recorded types_len is tested by the lookup below: a
    // wrong length would match no registered list.
    const std::string types(entry.descriptor.types, entry.descriptor.types_len);
    SCOPED_TRACE(types);
    EXPECT_TRUE(seen.insert(types).second) << "registered twice";
    // id_len marks where the class's own id ends within the types list, just before the first
    // comma if there is one.
    EXPECT_EQ(entry.descriptor.id_len, OwnId(types).size());
    EXPECT_EQ(entry.descriptor.zero, 0u);
    EXPECT_EQ(entry.index, Fnv1aHash32(OwnId(types)));
    const Registered* r = nullptr;
    for (const Registered& c : kRegistered) {
      if (types == c.types) r = &c;
    }
    ASSERT_NE(r, nullptr) << "not a registered class (BaseError has no entries)";
    // The handler throws that very class, holding the object that it was handed.
    IError* raw = NewError(types, "h");
    // Adopts the reference; the handler is then passed this handle itself, not the raw pointer.
    Ptr<IError> handed(raw);
    try {
      entry.handler(handed);
      // A handler has to throw; coming back from it is a failure.
      ADD_FAILURE() << "the handler returned";
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e), r->type);
      EXPECT_EQ(dynamic_cast<const errors::BaseError<>&>(e).error.get(), raw);
    }
    // The handler moved the reference into the exception. Had it copied the handle, this one would
    // still hold the object.
    EXPECT_FALSE(handed);
  }
  EXPECT_EQ(seen.size(), kRegisteredCount);
}

// ---- the product's sections, read from the file ----------------------------------------------------

class ElfFile {
 public:
  // Reads the whole file into memory. A path that cannot be opened leaves the buffer empty, which
  // Valid then reports.
  explicit ElfFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Has to be true before the other methods are used, since they follow offsets from the headers.
  // The size is compared first, so that the identification bytes are there to be read.
  bool Valid() const {
    return bytes_.size() > sizeof(Elf64_Ehdr) && std::memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0 &&
           bytes_[EI_CLASS] == ELFCLASS64;
  }
  const Elf64_Ehdr& Header() const { return *reinterpret_cast<const Elf64_Ehdr*>(bytes_.data()); }
  const Elf64_Shdr* Sections() const { return reinterpret_cast<const Elf64_Shdr*>(bytes_.data() + Header().e_shoff); }
  const Elf64_Shdr* Section(const std::string& name) const {
    // Section names are offsets into a string table, which is itself a section; e_shstrndx says
    // which one.
    const char* names = bytes_.data() + Sections()[Header().e_shstrndx].sh_offset;
    for (int i = 0; i < Header().e_shnum; ++i) {
      if (name == names + Sections()[i].sh_name) return &Sections()[i];
    }
    return nullptr;
  }
  const Elf64_Shdr* SectionAt(uint64_t address) const {
    for (int i = 0; i < Header().e_shnum; ++i) {
      const Elf64_Shdr& s = Sections()[i];
      // Sections that are not loaded have no meaningful address, and NOBITS sections occupy no
      // bytes in the file, so neither can hold the data looked for. The end of the range is
      // exclusive.
      if ((s.sh_flags & SHF_ALLOC) != 0 && s.sh_type != SHT_NOBITS && address >= s.sh_addr &&
          address < s.sh_addr + s.sh_size) {
        return &s;
      }
    }
    return nullptr;
  }
  template <class T>
  const T* At(uint64_t file_offset) const {
    return reinterpret_cast<const T*>(bytes_.data() + file_offset);
  }
  const char* Bytes(uint64_t address) const {
    const Elf64_Shdr* s = SectionAt(address);
    // Turns a virtual address into a place in the file. For a section at address 0x2000 and offset
    // 0x1000, address 0x2010 is found at offset 0x1010.
    return s == nullptr ? nullptr : bytes_.data() + s->sh_offset + (address - s->sh_addr);
  }
  // The load-time value of a pointer-sized word: a shared object's pointers are relative relocations.
  bool Pointer(uint64_t address, uint64_t* value) const {
    for (const char* rela : {".rela.dyn"}) {
      const Elf64_Shdr* s = Section(rela);
      if (s == nullptr) continue;
      const auto* r = At<Elf64_Rela>(s->sh_offset);
      for (size_t i = 0; i < s->sh_size / sizeof(Elf64_Rela); ++i) {
        if (r[i].r_offset == address && ELF64_R_TYPE(r[i].r_info) == R_X86_64_RELATIVE) {
          *value = static_cast<uint64_t>(r[i].r_addend);
          return true;
        }
      }
    }
    return false;
  }
  // The demangled name of the function symbol at `address`, from the full symbol table if present.
  std::string FunctionAt(uint64_t address) const {
    const Elf64_Shdr* symtab = Section(".symtab");
    if (symtab == nullptr) return {};
    // sh_link of a symbol table is the index of the string table that holds its names.
    const char* strings = bytes_.data() + Sections()[symtab->sh_link].sh_offset;
    const auto* syms = At<Elf64_Sym>(symtab->sh_offset);
    for (size_t i = 0; i < symtab->sh_size / sizeof(Elf64_Sym); ++i) {
      if (ELF64_ST_TYPE(syms[i].st_info) == STT_FUNC && syms[i].st_value == address) {
        int status = 0;
        // __cxa_demangle returns a buffer from malloc, so it must go back through free. If
        // demangling fails, the raw symbol name is used.
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(strings + syms[i].st_name, nullptr, nullptr, &status), std::free);
        return status == 0 ? std::string(name.get()) : std::string(strings + syms[i].st_name);
      }
    }
    return "?";
  }

 private:
  std::vector<char> bytes_;
};

// Checks the built library without loading it. Unlike the test above, which accepts the entries in
// any order, this one requires entry i to belong to the i-th registered class.
TEST_F(ErrorsTest, TheProductCarriesTheSectionsInRegistrationOrder) {
#ifndef PICTAVO_LIBRARY_PATH
  GTEST_SKIP() << "no product library in this build";
#else
  ElfFile elf(PICTAVO_LIBRARY_PATH);
  ASSERT_TRUE(elf.Valid()) << PICTAVO_LIBRARY_PATH;
  const Elf64_Shdr* index = elf.Section(".ixor_GetErrorIndex");
  const Elf64_Shdr* desc = elf.Section(".ixor_GetErrDesc");
  const Elf64_Shdr* handlers = elf.Section(".ixor_GetErrHandlers");
  ASSERT_TRUE(index && desc && handlers);
  ASSERT_EQ(index->sh_size, 4 * kRegisteredCount);
  ASSERT_EQ(desc->sh_size, 16 * kRegisteredCount);
  ASSERT_EQ(handlers->sh_size, 8 * kRegisteredCount);
  // A stripped library has no .symtab. The handler names cannot be checked then, but all the other
  // checks still run.
  const bool symbols = elf.Section(".symtab") != nullptr;
  for (size_t i = 0; i < kRegisteredCount; ++i) {
    const Registered& r = kRegistered[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(*elf.At<uint32_t>(index->sh_offset + 4 * i), Fnv1aHash32(OwnId(r.types)));
    // The lengths and the zero field can be read straight from the file. The pointer in the same
    // record cannot, as its value comes from a relocation, so it is looked up separately below.
    const auto* d = elf.At<ErrorDescriptor>(desc->sh_offset + 16 * i);
    EXPECT_EQ(d->types_len, std::strlen(r.types));
    EXPECT_EQ(d->id_len, OwnId(r.types).size());
    EXPECT_EQ(d->zero, 0u);
    uint64_t types_address = 0;
    // The pointer is the first word of the 16-byte descriptor, so entry 2 has its relocation at
    // sh_addr + 32.
    ASSERT_TRUE(elf.Pointer(desc->sh_addr + 16 * i, &types_address));
    const char* types = elf.Bytes(types_address);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(std::string(types, d->types_len), r.types);
    uint64_t handler = 0;
    ASSERT_TRUE(elf.Pointer(handlers->sh_addr + 8 * i, &handler));
    if (symbols) {
      const std::string name = elf.FunctionAt(handler);
      EXPECT_NE(name.find("ErrorHandler<"), std::string::npos) << name;
      // The leading "::" and the trailing "<void>" pin down the whole class name; without them
      // OutOfBoundsError would also be found inside ForeignOutOfBoundsError.
      EXPECT_NE(name.find(std::string("::") + r.name + "<void>"), std::string::npos) << name;
    }
  }
#endif
}

TEST(ErrorsDeathTest, ASearchAnswerBeyondTheHandlersEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process that EXPECT_DEATH starts, so the overrule set here does not reach
  // the spy of the parent.
  auto overruled = [] {
    spy.overrule = true;
    // With 15 handlers this offset is 16, the first value that the bound refuses; 15 itself would
    // still pass.
    spy.answer = ErrorSearchResult{kRegisteredCount + 1, nullptr};
    ThrowErrorAsException<false>(NewError("com.ulmeda.ixor.ForeignError", "x"));
  };
  EXPECT_DEATH(
      overruled(),
      pictavo_test::AssertionReport("error_throw.cpp", "result.index_offset <= handlers.size()"));
}

// ThrowIfError takes null for success, but this function must be given an error, and null is a
// broken precondition that ends the process.
TEST(ErrorsDeathTest, ANullErrorEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ThrowErrorAsException<false>(nullptr), pictavo_test::AssertionReport("error_throw.cpp", "error"));
}

}  // namespace
