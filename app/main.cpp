#include <cstdio>

int main() {
  std::fputs("korvel: the window and web engine backend is not built yet\n", stderr);
  return 101;
}
