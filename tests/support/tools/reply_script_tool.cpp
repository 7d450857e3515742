// Reads a JSON value on standard input, serialises it the way the bridge does
// and prints the reply script for the callback id given as the argument.
// Script tests run its output in a real JavaScript engine.

#include <iostream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "bridge/reply_script.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: reply_script_tool ID < value.json\n";
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto doc = korvel::base::readJson(input);
  if (!doc) {
    std::cerr << doc.error() << '\n';
    return 1;
  }
  auto json = korvel::base::writeJson(doc->value);
  if (!json) {
    std::cerr << json.error() << '\n';
    return 1;
  }
  std::cout << korvel::bridge::replyScript(std::stoull(argv[1]), *json);
  return 0;
}
