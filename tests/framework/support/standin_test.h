// A fixture over the stand-in runtime: every setting back to its default before a test, and every
// object the stand-in made during the test given back by its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ixor_standin.h"

namespace support {

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixor_standin::ResetAll();
    live_ = ixor_standin::LiveObjects();
  }
  void TearDown() override { EXPECT_EQ(ixor_standin::LiveObjects(), live_) << "a reference was not given back"; }

  int64_t live_ = 0;  // stand-in objects alive when the test began
};

}  // namespace support
