// Prints the executable path the known folders report, then moves its own
// executable into the folder given as its argument and prints it again.

#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "platform/linux/known_folders_linux.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  korvel::platform::linux_backend::LinuxKnownFolders folders;
  auto before = folders.executablePath();
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self)) return 3;
  std::filesystem::rename(self, std::filesystem::path(argv[1]) / "moved-probe");
  auto after = folders.executablePath();
  std::printf("%s\n%s\n", before.value_or("none").c_str(), after.value_or("none").c_str());
  return 0;
}
