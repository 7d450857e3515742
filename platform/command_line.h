#pragma once
// The program's command-line arguments as UTF-8, without the program's name.

#include <string>
#include <vector>

namespace korvel::platform {

// `argc` and `argv` are main()'s; a system that keeps its own wide-character
// command line reads that instead.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace korvel::platform
