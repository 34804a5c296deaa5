// The main() of every test program: the data directory made before main()
// (test_env.cpp) is removed after the last test.
#include <gtest/gtest.h>

#include "test_env.h"

namespace {

class DataDirEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { vortan_test::RemoveTestData(); }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DataDirEnvironment);
  return RUN_ALL_TESTS();
}
