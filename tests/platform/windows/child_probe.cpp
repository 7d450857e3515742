// A console program for the process tests. Each argument is one step:
//   out:TEXT  a line on standard output      err:TEXT  a line on standard error
//   line      copies one line from standard input to standard output
//   env:NAME  prints NAME=value, or NAME unset
//   args      prints each following argument on a line of its own, then ends
//   cwd       prints the working folder      sleep:MS  waits
//   exit:N    ends with code N
//   hold:PATH opens the file PATH sharing nothing with other openers (as an
//             editor that locks its document does) and keeps it open to the
//             end; prints "held", or "hold failed: CODE"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto value = [&](std::size_t skip) { return step.substr(skip); };
    if (step.starts_with("out:")) {
      std::printf("%s\n", value(4).c_str());
    } else if (step.starts_with("err:")) {
      std::fprintf(stderr, "%s\n", value(4).c_str());
    } else if (step == "line") {
      char buffer[4096];
      if (std::fgets(buffer, sizeof buffer, stdin)) std::fputs(buffer, stdout);
    } else if (step.starts_with("env:")) {
      const char* v = std::getenv(value(4).c_str());
      std::printf("%s%s%s\n", value(4).c_str(), v ? "=" : " unset", v ? v : "");
    } else if (step == "args") {
      for (int j = i + 1; j < argc; ++j) std::printf("[%s]\n", argv[j]);
      std::fflush(stdout);
      return 0;
    } else if (step == "cwd") {
      char buffer[MAX_PATH];
      GetCurrentDirectoryA(MAX_PATH, buffer);
      std::printf("%s\n", buffer);
    } else if (step.starts_with("sleep:")) {
      Sleep(static_cast<DWORD>(std::atoi(value(6).c_str())));
    } else if (step.starts_with("hold:")) {
      // Never closed: the system closes it when the program ends.
      HANDLE held = CreateFileA(value(5).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (held == INVALID_HANDLE_VALUE)
        std::printf("hold failed: %lu\n", static_cast<unsigned long>(GetLastError()));
      else
        std::printf("held\n");
    } else if (step.starts_with("exit:")) {
      std::fflush(stdout);
      std::fflush(stderr);
      return std::atoi(value(5).c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
  }
  return 0;
}
