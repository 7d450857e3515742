// Known folders on Linux: what the running program finds about itself.

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace korvel::testing {
namespace {

namespace fs = std::filesystem;

TEST(LinuxKnownFolders, ExecutablePathIsTheOneTheProgramStartedAs) {
  std::string pattern = (fs::temp_directory_path() / "korvel-exe-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  fs::create_directories(root / "start");
  fs::create_directories(root / "elsewhere");
  fs::copy_file(KORVEL_EXE_PATH_PROBE, root / "start" / "probe");
  std::string command = (root / "start" / "probe").string() + " " + (root / "elsewhere").string();
  FILE* out = popen(command.c_str(), "r");
  ASSERT_TRUE(out);
  char buffer[4096];
  std::string text;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  int status = pclose(out);
  fs::remove_all(root);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  std::string first = text.substr(0, text.find('\n'));
  std::string second = text.substr(first.size() + 1);
  EXPECT_TRUE(first.ends_with("\\start\\probe")) << first;
  EXPECT_EQ(second, first + "\n");  // moved while running: still where it started
}

}  // namespace
}  // namespace korvel::testing
