// Loading component libraries as the platform does, and asking their DSO objects for components.
#include <dlfcn.h>

#include <regex>

#include "slots.h"

namespace standin_test {
namespace {

using ixor_standin::LoadDso;
using ixor_standin::MakeComponent;

// Reads the count through the library's exported function. RTLD_NOLOAD yields a handle only if the
// library is already loaded, so call this after a successful LoadDso. The dlclose gives back just
// the handle taken here.
int64_t DsoRefs(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  auto fn = reinterpret_cast<int64_t (*)()>(dlsym(handle, "FakeDsoRefs"));
  int64_t refs = fn();
  dlclose(handle);
  return refs;
}

class LoadTest : public StandinTest {};

TEST_F(LoadTest, LoadsAWellFormedLibraryAndMakesItsComponents) {
  uint64_t registrations = ixor_standin::DsoRegistrationCount();
  // Starts with text so that the empty string expected later shows that a successful load clears
  // it.
  std::string why = "stale";
  void* idso = LoadDso(FAKE_DSO_GOOD, &why);
  ASSERT_NE(idso, nullptr) << why;
  EXPECT_EQ(why, "");
  // The fake registers from a constructor, which runs when the library is first brought into the
  // process.
  EXPECT_EQ(ixor_standin::DsoRegistrationCount(), registrations + 1);
  uint64_t first;
  std::memcpy(&first, ixor_standin::LastDsoRegistration(), 8);
  EXPECT_EQ(first, 80u);
  EXPECT_EQ(DsoRefs(FAKE_DSO_GOOD), 1);

  std::string error = "stale";
  void* component = MakeComponent(idso, "/test.component", Fnv1aHash32("/test.component"), &error);
  // The fake hands out its DSO object as the component too, so the pointers are equal and the
  // shared count goes from 1 to 2.
  EXPECT_EQ(component, idso);
  EXPECT_EQ(error, "");
  EXPECT_EQ(DsoRefs(FAKE_DSO_GOOD), 2);
  Release(component);

  // A hash of 0 does not match the name, so the fake answers with neither value nor error.
  EXPECT_EQ(MakeComponent(idso, "/test.component", 0, &error), nullptr);
  EXPECT_EQ(error, "") << "an unknown component is no error";
  EXPECT_EQ(MakeComponent(idso, "/test.failing", Fnv1aHash32("/test.failing"), &error), nullptr);
  EXPECT_EQ(error, "[com.ulmeda.ixor.InvalidArgumentError]: cannot make it");

  // A second load of the same library finds it registered once, as it was.
  void* again = LoadDso(FAKE_DSO_GOOD, &why);
  EXPECT_NE(again, nullptr) << why;
  Release(again);
  Release(idso);
  // Two loads and one component took three references, and three releases bring the count to 0.
  // The library is still loaded then, or it could not be asked.
  EXPECT_EQ(DsoRefs(FAKE_DSO_GOOD), 0);
}

TEST_F(LoadTest, ReportsWhyALibraryCannotBeUsed) {
  struct Case {
    const char* path;
    // Searched for within the message, so only the ends marked with ^ or $ are fixed; the rest may
    // vary, such as the loader's own wording.
    const char* why;  // regular expression
  } cases[] = {
      {"/nonexistent/libnothing.so", "^dlopen failed: .*libnothing.so"},
      {FAKE_DSO_SILENT, "called IxorRegisterDso 0 times while loading, not once$"},
      {FAKE_DSO_TWICE, "called IxorRegisterDso 2 times while loading, not once$"},
      {FAKE_DSO_BAD_RECORD, "registration record byte 79 is not zero$"},
      {FAKE_DSO_FAILING, "^IxorGetDsoObject2 failed: \\[com.ulmeda.ixor.AbiBreakError\\]: IDso changed unexpectedly$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(LoadDso(c.path, &why), nullptr);
    EXPECT_TRUE(std::regex_search(why, std::regex(c.why))) << why;
  }
  EXPECT_EQ(LoadDso("/nonexistent/libnothing.so", nullptr), nullptr) << "no reason asked for";
}

}  // namespace
}  // namespace standin_test
