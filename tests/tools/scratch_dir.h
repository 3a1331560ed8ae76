#ifndef LORVAN_TESTS_TOOLS_SCRATCH_DIR_H
#define LORVAN_TESTS_TOOLS_SCRATCH_DIR_H

// A fixture for runs of the tools: each test gets a directory of its own,
// removed afterwards, write access restored first so that the permission
// cases can be cleaned up too.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace lorvan::test {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lorvan-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOLS_SCRATCH_DIR_H
