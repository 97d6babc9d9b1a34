// The auto-link entry and the Node-API module record it registers, read in a program without node:
// napi_module_register is taken over here to catch the record and what the log held at that moment.
#include <gtest/gtest.h>
#include <node_api.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ixor_standin.h"
#include "src/PictavoTurboModule.h"

extern "C" void autoLinkTavrinTurboModulesV1();

namespace {

constexpr const char* kBridgeLogger = "TavrinScript.TurboModule";

napi_module* gRegistered = nullptr;
int gRegistrations = 0;
size_t gLinesAtRegistration = 0;

}  // namespace

extern "C" void napi_module_register(napi_module* mod) {
  gRegistered = mod;
  ++gRegistrations;
  gLinesAtRegistration = ixor_standin::TakeLog().size();
}

namespace {

TEST(AutoLinkTest, RegistersTheModuleRecordThenWritesOneInfoLineOnTheBridgeLogger) {
  ixor_standin::ResetAll();
  ixor_standin::ClearLog();
  autoLinkTavrinTurboModulesV1();
  ASSERT_EQ(gRegistrations, 1);
  EXPECT_EQ(gLinesAtRegistration, 0u) << "the line comes after the registration";
  std::vector<ixor_standin::LogLine> lines = ixor_standin::TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].logger, kBridgeLogger);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].text, "AutoLink entry function called for PictavoTurboModule");

  // The standard 72-byte record of version 1, read at its offsets.
  static_assert(sizeof(napi_module) == 72);
  const auto* bytes = reinterpret_cast<const unsigned char*>(gRegistered);
  auto word = [&](size_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes + offset, 8);
    return value;
  };
  int32_t version;
  uint32_t flags;
  std::memcpy(&version, bytes, 4);
  std::memcpy(&flags, bytes + 4, 4);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(flags, 0u);
  const std::string filename = reinterpret_cast<const char*>(word(8));
  EXPECT_EQ(filename.substr(filename.rfind('/') + 1), "AutoLinkInit.cpp");
  napi_addon_register_func expected =
      &com::ulmeda::tavrin::turbomodule::registerTavrinTurboModule<pictavo::PictavoTurboModule>;
  EXPECT_EQ(word(16), reinterpret_cast<uint64_t>(expected));
  EXPECT_STREQ(reinterpret_cast<const char*>(word(24)), "PictavoTurboModule");
  for (size_t offset = 32; offset < 72; offset += 8) EXPECT_EQ(word(offset), 0u) << "offset " << offset;
}

}  // namespace
