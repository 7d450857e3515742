// Any accelerator text: the parse never crashes, gives one of its three
// messages or an accelerator whose id is the text's id, and is the same when
// repeated; a parsed text with a key has a name and a diagnostic form, and
// passes the system-wide rule without Ctrl, Alt or Super only for a key that
// types nothing.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/accelerator.h"
#include "commands/global_shortcut.h"

using namespace korvel::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parseAccelerator(text);
  auto again = parseAccelerator(text);
  if (parsed.has_value() != again.has_value()) std::abort();
  if (!parsed) {
    const std::string& e = parsed.error();
    if (e != again.error()) std::abort();
    const bool known = e == kEmptyToken || e == "Unexpected accelerator string format: \"" + std::string(text) + "\"" ||
                       (e.starts_with("Couldn't identify \"") && e.ends_with("\" as a valid `KeyCode`"));
    if (!known) std::abort();
    return 0;
  }
  if (!(*parsed == *again) || parsed->id != acceleratorId(text) || parsed->modifiers > 15) std::abort();
  if (parsed->key) {
    if (*parsed->key >= keyCount() || keyName(*parsed->key).empty()) std::abort();
    if (describe(*parsed).find(keyName(*parsed->key)) == std::string::npos) std::abort();
  }
  if (hotKeyFor(*parsed).has_value() != (parsed->key && virtualKey(*parsed->key).has_value())) std::abort();
  // Without Ctrl, Alt or Super only a key that types nothing passes the
  // system-wide rule: F1 to F24, the volume and media keys.
  if (parsed->key && (parsed->modifiers & (kControl | kAlt | kSuper)) == 0 && checkSystemWide(*parsed, text)) {
    const std::string_view name = keyName(*parsed->key);
    const int f = name.size() >= 2 && name.size() <= 3 && name[0] == 'F' ? std::atoi(std::string(name.substr(1)).c_str()) : 0;
    if (!(f >= 1 && f <= 24) && !name.starts_with("Audio") && !name.starts_with("Media")) std::abort();
  }
  return 0;
}
