#include "platform/linux/gtk/x11_hot_keys.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace korvel::platform::linux_backend {

unsigned long keysymForVirtualKey(std::uint8_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1 to F24
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x1C: return XK_Henkan;  // the input method's convert key
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2E: return XK_Delete;
    case 0x2F: return XK_Help;
    case 0x5D: return XK_Menu;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xAD: return XF86XK_AudioMute;
    case 0xAE: return XF86XK_AudioLowerVolume;
    case 0xAF: return XF86XK_AudioRaiseVolume;
    case 0xB0: return XF86XK_AudioNext;
    case 0xB1: return XF86XK_AudioPrev;
    case 0xB3: return XF86XK_AudioPlay;
    case 0xB4: return XF86XK_Mail;
    // The OEM codes name the key that carries the character on any layout,
    // whichever level it is on.
    case 0xBB: return XK_plus;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    default: return 0;
  }
}

unsigned long keysymForCharacter(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c > 0x10FFFF) return 0;
  return 0x01000000UL | c;
}

namespace {

// One hot key as grabbed: a key code and the exact modifier mask, plus the
// masks of the lock modifiers that must not change whether it fires.
struct Grab {
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  unsigned ignored = 0;  // Caps Lock and Num Lock
  bool noRepeat = true;
};

class X11HotKeys final : public HotKeys {
 public:
  explicit X11HotKeys(GdkDisplay* display)
      : gdk_(GDK_DISPLAY(g_object_ref(display))),
        x_(gdk_x11_display_get_xdisplay(display)),
        root_(DefaultRootWindow(x_)) {}

  ~X11HotKeys() override {
    if (listening_) gdk_window_remove_filter(nullptr, &X11HotKeys::filter, this);
    gdk_x11_display_error_trap_push(gdk_);
    for (const auto& [id, grab] : grabs_) ungrab(grab);
    gdk_x11_display_error_trap_pop_ignored(gdk_);
    g_object_unref(gdk_);
  }

  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  bool registerHotKey(std::uint16_t id, const HotKey& hotKey) override {
    if (grabs_.contains(id)) return false;
    listen();
    const Masks masks = modifierMasks();
    Grab grab;
    grab.noRepeat = (hotKey.modifiers & kModNoRepeat) != 0;
    grab.ignored = LockMask | masks.numLock;
    if (hotKey.modifiers & kModShift) grab.modifiers |= ShiftMask;
    if (hotKey.modifiers & kModControl) grab.modifiers |= ControlMask;
    if (hotKey.modifiers & kModAlt) grab.modifiers |= masks.alt;
    if (hotKey.modifiers & kModWin) grab.modifiers |= masks.super;
    // A modifier this keyboard does not have, or one that is also a lock, cannot be pressed.
    if (((hotKey.modifiers & kModAlt) && !masks.alt) || ((hotKey.modifiers & kModWin) && !masks.super) ||
        (grab.modifiers & grab.ignored))
      return false;
    auto keycode = std::visit([&](const auto& key) { return keycodeFor(key); }, hotKey.key);
    if (!keycode) return false;
    grab.keycode = *keycode;
    // The server lets this program grab a combination it already holds again
    // without complaint; the system refuses it, as it refuses another program.
    for (const auto& [other, g] : grabs_)
      if (g.keycode == grab.keycode && g.modifiers == grab.modifiers) return false;

    gdk_x11_display_error_trap_push(gdk_);
    for (unsigned extra : lockVariants(grab.ignored))
      XGrabKey(x_, grab.keycode, grab.modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
    // BadAccess: another client holds one of the combinations.
    if (gdk_x11_display_error_trap_pop(gdk_) != 0) {
      gdk_x11_display_error_trap_push(gdk_);
      ungrab(grab);
      gdk_x11_display_error_trap_pop_ignored(gdk_);
      return false;
    }
    grabs_[id] = grab;
    return true;
  }

  // X11 keeps no key for itself, and Ctrl+Alt types nothing: the third level
  // of a layout (AltGr) is a modifier of its own, which a grab of Ctrl+Alt
  // does not take.
  std::optional<HotKeyConflict> conflict(const HotKey&) const override { return std::nullopt; }

  void unregisterHotKey(std::uint16_t id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    const Grab grab = it->second;
    grabs_.erase(it);
    gdk_x11_display_error_trap_push(gdk_);
    ungrab(grab);
    gdk_x11_display_error_trap_pop_ignored(gdk_);
    held_.erase(grab.keycode);
  }

  void setPressHandler(std::function<void(std::uint16_t id)> onPress) override { onPress_ = std::move(onPress); }

 private:
  struct Masks {
    unsigned alt = 0, super = 0, numLock = 0;
  };

  // Which of Mod1 to Mod5 carry Alt, Super and Num Lock on this keyboard.
  Masks modifierMasks() const {
    Masks m;
    XModifierKeymap* map = XGetModifierMapping(x_);
    if (!map) return {Mod1Mask, Mod4Mask, Mod2Mask};
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
        if (!kc) continue;
        for (int level = 0; level < 2; ++level) {
          KeySym sym = XkbKeycodeToKeysym(x_, kc, 0, level);
          const unsigned bit = 1u << mod;
          if (sym == XK_Alt_L || sym == XK_Alt_R) m.alt |= bit;
          if (sym == XK_Super_L || sym == XK_Super_R) m.super |= bit;
          if (sym == XK_Num_Lock) m.numLock |= bit;
        }
      }
    }
    XFreeModifiermap(map);
    // A modifier that is several at once (Alt and Super on one) takes the first.
    auto lowest = [](unsigned bits) { return bits & (~bits + 1); };
    return {lowest(m.alt), lowest(m.super), lowest(m.numLock)};
  }

  static std::vector<unsigned> lockVariants(unsigned ignored) {
    std::vector<unsigned> out{0};
    for (unsigned bit = 1; bit && bit <= ignored; bit <<= 1) {
      if (!(ignored & bit)) continue;
      const std::size_t n = out.size();
      for (std::size_t i = 0; i < n; ++i) out.push_back(out[i] | bit);
    }
    return out;
  }

  void ungrab(const Grab& grab) {
    for (unsigned extra : lockVariants(grab.ignored)) XUngrabKey(x_, grab.keycode, grab.modifiers | extra, root_);
  }

  std::optional<KeyCode> keycodeFor(const VirtualKeyCode& key) const {
    const unsigned long sym = keysymForVirtualKey(key.code);
    if (!sym) return std::nullopt;
    const KeyCode kc = XKeysymToKeycode(x_, sym);
    if (!kc) return std::nullopt;
    return kc;
  }

  // The key that types the character at the first level of the current
  // layout; none when the layout types it only with a shift level, or not at all.
  std::optional<KeyCode> keycodeFor(const LayoutCharacter& key) const {
    const unsigned long sym = keysymForCharacter(key.character);
    if (!sym) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(x_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    XkbDescPtr xkb = XkbGetMap(x_, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (!xkb) return std::nullopt;
    std::optional<KeyCode> found;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && !found; ++kc) {
      const int groups = XkbKeyNumGroups(xkb, kc);
      if (groups <= 0) continue;
      const int group = state.group % groups;  // a key with fewer groups wraps the group number
      if (XkbKeySymEntry(xkb, kc, 0, group) == sym) found = static_cast<KeyCode>(kc);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
  }

  // The grab a key event on the root window belongs to.
  const std::pair<const std::uint16_t, Grab>* grabFor(const XKeyEvent& e) const {
    if (e.window != root_) return nullptr;
    for (const auto& entry : grabs_) {
      const Grab& g = entry.second;
      if (g.keycode == e.keycode && (e.state & 0xFF & ~g.ignored) == g.modifiers) return &entry;
    }
    return nullptr;
  }

  // Sees every event of the display before the toolkit does.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    return static_cast<X11HotKeys*>(self)->onEvent(*static_cast<XEvent*>(native));
  }

  GdkFilterReturn onEvent(XEvent& event) {
    if (event.type == KeyPress) {
      const auto* entry = grabFor(event.xkey);
      if (!entry) return GDK_FILTER_CONTINUE;
      const bool repeat = held_.contains(event.xkey.keycode);
      held_.insert(event.xkey.keycode);
      if (repeat && entry->second.noRepeat) return GDK_FILTER_REMOVE;
      if (onPress_) onPress_(entry->first);  // may unregister: `entry` is not used after this
      return GDK_FILTER_REMOVE;
    }
    if (event.type == KeyRelease && event.xkey.window == root_ && held_.contains(event.xkey.keycode)) {
      // Without detectable repeat the server sends a release right before each
      // repeated press, with the same time: the key is still down.
      if (XEventsQueued(x_, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(x_, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time)
          return GDK_FILTER_REMOVE;
      }
      held_.erase(event.xkey.keycode);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // From the first hot key on (not at start-up, where it would cost a round
  // trip to the server and a look at every event for nothing): the display's
  // events are watched for presses, and a held key repeats as presses alone,
  // without a release between them, so a repeat is a press of a key still down.
  void listen() {
    if (listening_) return;
    listening_ = true;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(x_, True, &supported);
    gdk_window_add_filter(nullptr, &X11HotKeys::filter, this);
  }

  GdkDisplay* gdk_;
  Display* x_;
  bool listening_ = false;
  Window root_;
  std::map<std::uint16_t, Grab> grabs_;     // by id; UI thread only, like all below
  std::set<unsigned> held_;                 // key codes of hot keys pressed and not yet released
  std::function<void(std::uint16_t)> onPress_;
};

}  // namespace

std::shared_ptr<HotKeys> createX11HotKeys() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_shared<X11HotKeys>(display);
}

}  // namespace korvel::platform::linux_backend
