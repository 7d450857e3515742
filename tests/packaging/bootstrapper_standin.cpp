// Stands in for Microsoft's WebView2 bootstrapper in the setup's tests: appends
// its arguments, as one line, to the file that KORVEL_STANDIN_LOG names and
// ends with the status that KORVEL_STANDIN_STATUS gives (0 when it is unset).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("KORVEL_STANDIN_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, i == 1 ? "%s" : " %s", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  const char* status = std::getenv("KORVEL_STANDIN_STATUS");
  return status ? std::atoi(status) : 0;
}
