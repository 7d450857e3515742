// Stands in for Microsoft's WebView2 bootstrapper in the setup's tests: appends
// its arguments, as one line, to the file that KORVEL_STANDIN_LOG names and
// ends with the status that KORVEL_STANDIN_STATUS gives (0 when it is unset).
//
// It also stands in for a program that keeps files in use: with
// KORVEL_STANDIN_HOLD=FILE it creates FILE and holds it open as the web
// engine holds the lock file of its data folder (readable by others, neither
// writable nor removable), and ends only once FILE.release exists (or after
// two minutes): so a test decides when it lets go. With
// KORVEL_STANDIN_IN_USE=FILE it does nothing else than say whether FILE is in
// use: it ends with 1 when FILE cannot be opened for writing without sharing
// (a running program's own file is such a file), else with 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* probed = std::getenv("KORVEL_STANDIN_IN_USE")) {
    HANDLE file = CreateFileA(probed, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
    CloseHandle(file);
    return 0;
  }
  if (const char* log = std::getenv("KORVEL_STANDIN_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, i == 1 ? "%s" : " %s", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  if (const char* hold = std::getenv("KORVEL_STANDIN_HOLD")) {
    HANDLE held = CreateFileA(hold, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string release = std::string(hold) + ".release";
    for (int i = 0; i < 2400 && GetFileAttributesA(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
  const char* status = std::getenv("KORVEL_STANDIN_STATUS");
  return status ? std::atoi(status) : 0;
}
