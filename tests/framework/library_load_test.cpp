// The built product, loaded the way the platform loads it: it registers itself once while loading,
// hands out a DSO object, and exports its DSO entry as a weak default-visibility function.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/abi/interfaces-gen.h"
#include "framework/detail/hash-impl.h"
#include "framework/detail/registration-impl.h"
#include "ixor_standin.h"

namespace {

using ixor::Ptr;
using ixor::StringView;
using ixor::detail::IError;

constexpr uint32_t kIDsoHash = 0x3ffd22f1;
constexpr uint32_t kIProcessHash = 0xa27169e6;

using Entry = void* (*)(void** out, uint32_t idsoHash, uint32_t processHash);

class LibraryLoad : public ::testing::Test {
 protected:
  // The order matters. RTLD_NOW resolves the product's symbols during its load, so the stubs must
  // already be global. The registration count is read before the load and the record after it,
  // since registering happens while loading. RTLD_NOLOAD then gives a handle to the copy already
  // in memory instead of loading another.
  static void SetUpTestSuite() {
    // Node-API comes from node in a real process; here from stubs, before the product needs them.
    ASSERT_NE(dlopen(NAPI_STUBS, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    registrationsBefore = ixor_standin::DsoRegistrationCount();
    std::string why;
    idso = ixor_standin::LoadDso(PICTAVO_LIBRARY, &why);
    ASSERT_NE(idso, nullptr) << why;
    record = ixor_standin::LastDsoRegistration();
    handle = dlopen(PICTAVO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
  }
  // The suite holds one DSO object for all its tests and gives it back here; it is null when the
  // load failed.
  static void TearDownTestSuite() {
    if (idso != nullptr) ixor::detail::RawRelease(idso);
  }
  // A failed ASSERT in SetUpTestSuite only leaves that function, so a test must check for itself
  // that there is an object to use.
  void SetUp() override {
    if (idso == nullptr) GTEST_SKIP() << "the library did not load";
  }

  static inline uint64_t registrationsBefore = 0;
  static inline void* idso = nullptr;
  static inline const void* record = nullptr;
  static inline void* handle = nullptr;
};

TEST_F(LibraryLoad, RegisteredOnceWithItsTypeLibrary) {
  EXPECT_EQ(ixor_standin::DsoRegistrationCount(), registrationsBefore + 1);
  const auto* registration = static_cast<const ixor::detail::DsoRegistration*>(record);
  ASSERT_NE(registration, nullptr);
  EXPECT_EQ(registration->size, 80u);
  ASSERT_EQ(registration->type_blob_count, 1u);
  // first and last form a half-open range, so a distance of one matches the blob count of 1.
  EXPECT_EQ(registration->last, registration->first + 1);
  const ixor::detail::TypeBlobRange* range = registration->first[0].range;
  ASSERT_NE(range, nullptr);
  ASSERT_NE(range->begin, nullptr) << "the product carries its type library";
  EXPECT_LT(range->begin, range->end);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(range->begin) % 16, 0u);

  // All of it lies inside the library's image.
  Dl_info info{};
  // dladdr returns 0 when no loaded object contains the address. Otherwise dli_fbase is the load
  // base of that object, so equal bases put the blob and the entry in the same library.
  ASSERT_NE(dladdr(range->begin, &info), 0);
  Dl_info self{};
  ASSERT_NE(dladdr(dlsym(handle, "IxorGetDsoObject2"), &self), 0);
  EXPECT_EQ(info.dli_fbase, self.dli_fbase);
}

TEST_F(LibraryLoad, MakesTheImageViewComponentAndNothingElse) {
  const char* const kComponent = "/com.ulmeda.tavrin.uitoolkit.react.pictavo";
  // The preset text shows that the call itself clears the error, also on success.
  std::string error = "unset";
  void* component = ixor_standin::MakeComponent(idso, kComponent, ixor::detail::Fnv1aHash32(kComponent), &error);
  ASSERT_NE(component, nullptr) << error;
  EXPECT_EQ(error, "");
  ixor::detail::RawRelease(component);

  // An unknown name, even an empty one, is no error: the result is null and the error text is
  // cleared.
  for (const char* name : {"/com.example.nothing", ""}) {
    error = "unset";
    EXPECT_EQ(ixor_standin::MakeComponent(idso, name, ixor::detail::Fnv1aHash32(name), &error), nullptr) << name;
    EXPECT_EQ(error, "") << name;
  }
  // The right name under another hash is not the component.
  error = "unset";
  // Flipping the lowest bit gives a hash that is sure to differ, so the name alone is not enough
  // for a match.
  EXPECT_EQ(ixor_standin::MakeComponent(idso, kComponent, ixor::detail::Fnv1aHash32(kComponent) ^ 1, &error), nullptr);
  EXPECT_EQ(error, "");
}

TEST_F(LibraryLoad, EntryAnswersForeignHashes) {
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "IxorGetDsoObject2"));
  ASSERT_NE(entry, nullptr);

  // A non-null start value proves that the entry writes null into out when it refuses.
  void* out = reinterpret_cast<void*>(1);
  // A wrong process hash yields no error object. The return value is null here just as on success,
  // so a caller must look at out to tell the two apart.
  EXPECT_EQ(entry(&out, kIDsoHash, 0), nullptr);
  EXPECT_EQ(out, nullptr);

  out = reinterpret_cast<void*>(1);
  // With the process hash right and the IDso hash wrong, the entry can explain itself: it returns
  // an error object and still clears out.
  Ptr<IError> error(static_cast<IError*>(entry(&out, 0, kIProcessHash)));
  EXPECT_EQ(out, nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->getTypes(), StringView("com.ulmeda.ixor.AbiBreakError"));
  EXPECT_EQ(error->getMessage(), StringView("IDso changed unexpectedly"));

  out = nullptr;
  EXPECT_EQ(entry(&out, kIDsoHash, kIProcessHash), nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, idso) << "a new object per call";
  ixor::detail::RawRelease(out);
}

// The binding and visibility of one dynamic symbol, read from the file's .dynsym.
bool FindDynamicSymbol(const char* path, const char* name, Elf64_Sym* found) {
  // dlsym would give only an address, not the binding or visibility, so the symbol table is read
  // from the file itself.
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st{};
  fstat(fd, &st);
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return false;
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* ehdr = reinterpret_cast<const Elf64_Ehdr*>(base);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + ehdr->e_shoff);
  bool ok = false;
  for (int i = 0; i < ehdr->e_shnum && !ok; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + sections[i].sh_offset);
    // For a .dynsym section, sh_link is the index of the string table that its st_name offsets
    // point into.
    const char* strings = reinterpret_cast<const char*>(base + sections[sections[i].sh_link].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < count; ++k) {
      // An undefined entry is only an import of that name, so it does not count as found.
      if (std::strcmp(strings + symbols[k].st_name, name) == 0 && symbols[k].st_shndx != SHN_UNDEF) {
        *found = symbols[k];
        ok = true;
        break;
      }
    }
  }
  // The symbol was copied into found, so nothing the caller gets points into the mapping.
  munmap(map, static_cast<size_t>(st.st_size));
  return ok;
}

TEST_F(LibraryLoad, EntryIsAWeakDefaultVisibilityFunction) {
  Elf64_Sym symbol{};
  ASSERT_TRUE(FindDynamicSymbol(PICTAVO_LIBRARY, "IxorGetDsoObject2", &symbol));
  // st_info packs the binding in its high four bits and the type in the low four: a weak function,
  // 2 and 2, is 0x22.
  EXPECT_EQ(ELF64_ST_TYPE(symbol.st_info), STT_FUNC);
  EXPECT_EQ(ELF64_ST_BIND(symbol.st_info), STB_WEAK);
  EXPECT_EQ(ELF64_ST_VISIBILITY(symbol.st_other), STV_DEFAULT);
}

}  // namespace
