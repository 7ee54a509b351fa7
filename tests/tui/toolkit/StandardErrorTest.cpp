/*
 * Follows text written through StandardError before, during and after the interface is drawn, with
 * descriptor 2 sent to a file to see what arrives and when.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "TempDir.h"
#include "TestFiles.h"
#include "tui/toolkit/StandardError.h"

using namespace quorvel::tui;

namespace {

/// Sends file descriptor 2 to a file for the scope.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file) {
    // Keeps a second descriptor for the old target, so that the destructor can put it back.
    saved_ = dup(STDERR_FILENO);
    FILE* f = std::fopen(file.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    // Descriptor 2 stays open on the file; only the stream's own descriptor is closed.
    std::fclose(f);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

TEST(StandardErrorTest, NothingReachesStandardErrorWhileTheInterfaceIsDrawn) {
  TempDir dir;
  auto file = dir.path() / "stderr.txt";
  std::vector<std::string> diverted;
  {
    CapturedStderr capture(file);
    StandardError::write("before\n");
    StandardError::interfaceStarted();
    EXPECT_TRUE(StandardError::interfaceDrawn());
    StandardError::write("held\n");
    // Takes only later text: "held" stays held until interfaceEnded(), and "diverted" never
    // reaches the file.
    StandardError::setDiversion([&](const std::string& text) { diverted.push_back(text); });
    StandardError::write("diverted\n");
    StandardError::writeAfterRestore("after restore\n");
    EXPECT_EQ(slurp(file), "before\n");
    StandardError::interfaceEnded();
    StandardError::setDiversion({});
    StandardError::write("plain\n");
  }
  EXPECT_FALSE(StandardError::interfaceDrawn());
  EXPECT_EQ(slurp(file), "before\nheld\nafter restore\nplain\n");
  EXPECT_EQ(diverted, (std::vector<std::string>{"diverted\n"}));
}
