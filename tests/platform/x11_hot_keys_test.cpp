// The X11 key symbols hot keys are grabbed with.
#include "platform/linux/gtk/x11_hot_keys.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <variant>

#include "commands/accelerator.h"

namespace korvel::platform::linux_backend {
namespace {

TEST(X11HotKeys, EveryRegistrableKeyOfTheTableHasAKeySymbol) {
  for (std::size_t i = 0; i < commands::keyCount(); ++i) {
    const auto key = static_cast<commands::KeyIndex>(i);
    auto vk = commands::virtualKey(key);
    if (!vk) continue;
    if (auto* code = std::get_if<VirtualKeyCode>(&*vk))
      EXPECT_NE(keysymForVirtualKey(code->code), 0u) << commands::keyName(key);
    else
      EXPECT_EQ(keysymForCharacter(std::get<LayoutCharacter>(*vk).character),
                static_cast<unsigned long>(std::get<LayoutCharacter>(*vk).character))
          << commands::keyName(key);
  }
}

TEST(X11HotKeys, VirtualKeyCodesNameTheSameKeys) {
  const std::pair<std::uint8_t, unsigned long> rows[] = {
      {0x08, XK_BackSpace}, {0x0D, XK_Return}, {0x20, XK_space},  {0x21, XK_Prior}, {0x22, XK_Next},
      {0x25, XK_Left},      {0x28, XK_Down},   {0x2C, XK_Print},  {0x5D, XK_Menu},  {0x70, XK_F1},
      {0x87, XK_F24},       {0x91, XK_Scroll_Lock}, {0xBB, XK_plus}, {0xBC, XK_comma}, {0xBD, XK_minus},
      {0xBE, XK_period},    {'A', XK_a},       {'9', XK_9},       {0x07, 0},        {0xFF, 0},
  };
  for (const auto& [vk, sym] : rows) EXPECT_EQ(keysymForVirtualKey(vk), sym) << int(vk);
  EXPECT_EQ(keysymForCharacter(U'\u00e9'), 0xE9u);
  EXPECT_EQ(keysymForCharacter(U'\u20ac'), 0x010020ACu);
}

}  // namespace
}  // namespace korvel::platform::linux_backend
