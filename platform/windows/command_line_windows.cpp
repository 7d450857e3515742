#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace korvel::platform {

// main()'s arguments are in the ANSI code page; the wide command line is what
// the user typed.
std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(windows_backend::fromWideLossy(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace korvel::platform
