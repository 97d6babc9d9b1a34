// Run with IXOR_STANDIN_LOG_LEVEL=2: the levels below it start out disabled on every logger.
#include "slots.h"

namespace standin_test {
namespace {

TEST(LogLevelEnvironmentTest, DisablesLowerLevelsUntilReset) {
  void* root = RootLogger();
  void* child = Child(root, "child");
  for (void* logger : {root, child}) {
    EXPECT_FALSE(IsEnabled(logger, 0).value);
    EXPECT_FALSE(IsEnabled(logger, 1).value);
    EXPECT_TRUE(IsEnabled(logger, 2).value);
    EXPECT_TRUE(IsEnabled(logger, 4).value);
  }
  EXPECT_EQ(Consume(Log(child, 1, "dropped")), "");
  EXPECT_TRUE(ixor_standin::TakeLog().empty());
  ixor_standin::ResetLogLevels();
  EXPECT_TRUE(IsEnabled(child, 0).value);
  Release(child);
  Release(root);
}

}  // namespace
}  // namespace standin_test
