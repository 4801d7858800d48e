/*
 * Translates between X keysyms and macOS key codes by searching one constant table, in either
 * direction. From keysym to code, the result also tells how the key behaves and which flags it
 * holds down. Several keysyms may share a code, so going there and back can end at a different
 * keysym, and the order of the table's rows matters.
 */
#include "platform/x11/X11KeyMap.h"

#include <algorithm>
#include <array>

#include <X11/keysym.h>

namespace {

using Role = X11KeyMap::Role;

// One keysym's row. Ordinary keys name just the first two fields and take the defaults for the
// rest.
struct Entry
{
    quint16 keyCode;
    X11KeyMap::Keysym keysym;
    Role role = Role::ordinary;
    // Stays 0 for Caps Lock too, as it is toggled and not held.
    quint64 heldFlags = 0;
};

// Command carries a bit for its side besides the general one. The other modifiers use the same
// flag left and right, so only the key code tells those apart: Shift is 56 or 60.
constexpr quint64 rightCommandFlags = KeyEvent::rightCommandDevice | KeyEvent::command;
constexpr quint64 leftCommandFlags = KeyEvent::leftCommandDevice | KeyEvent::command;

// macOS codes are those of the ANSI keyboard layout. Where two keysyms share a code, the first one is
// the key's keysym when going from code to keysym.
constexpr std::array entries{
    // Modifiers.
    Entry{54, XK_Super_R, Role::modifier, rightCommandFlags},
    Entry{55, XK_Super_L, Role::modifier, leftCommandFlags},
    Entry{56, XK_Shift_L, Role::modifier, KeyEvent::shift},
    Entry{57, XK_Caps_Lock, Role::capsLock, 0},
    Entry{58, XK_Alt_L, Role::modifier, KeyEvent::option},
    Entry{58, XK_Meta_L, Role::modifier, KeyEvent::option},
    Entry{59, XK_Control_L, Role::modifier, KeyEvent::control},
    Entry{60, XK_Shift_R, Role::modifier, KeyEvent::shift},
    Entry{61, XK_Alt_R, Role::modifier, KeyEvent::option},
    // AltGr, the right Alt key of many layouts.
    Entry{61, XK_ISO_Level3_Shift, Role::modifier, KeyEvent::option},
    Entry{61, XK_Meta_R, Role::modifier, KeyEvent::option},
    Entry{62, XK_Control_R, Role::modifier, KeyEvent::control},
    // Letters.
    Entry{0, XK_a},
    Entry{1, XK_s},
    Entry{2, XK_d},
    Entry{3, XK_f},
    Entry{4, XK_h},
    Entry{5, XK_g},
    Entry{6, XK_z},
    Entry{7, XK_x},
    Entry{8, XK_c},
    Entry{9, XK_v},
    Entry{11, XK_b},
    Entry{12, XK_q},
    Entry{13, XK_w},
    Entry{14, XK_e},
    Entry{15, XK_r},
    Entry{16, XK_y},
    Entry{17, XK_t},
    Entry{31, XK_o},
    Entry{32, XK_u},
    Entry{34, XK_i},
    Entry{35, XK_p},
    Entry{37, XK_l},
    Entry{38, XK_j},
    Entry{40, XK_k},
    Entry{45, XK_n},
    Entry{46, XK_m},
    // Digits and punctuation.
    Entry{18, XK_1},
    Entry{19, XK_2},
    Entry{20, XK_3},
    Entry{21, XK_4},
    Entry{22, XK_6},
    Entry{23, XK_5},
    Entry{24, XK_equal},
    Entry{25, XK_9},
    Entry{26, XK_7},
    Entry{27, XK_minus},
    Entry{28, XK_8},
    Entry{29, XK_0},
    Entry{30, XK_bracketright},
    Entry{33, XK_bracketleft},
    Entry{39, XK_apostrophe},
    Entry{41, XK_semicolon},
    Entry{42, XK_backslash},
    Entry{43, XK_comma},
    Entry{44, XK_slash},
    Entry{47, XK_period},
    Entry{50, XK_grave},
    // Editing and navigation.
    Entry{36, XK_Return},
    Entry{48, XK_Tab},
    Entry{49, XK_space},
    Entry{51, XK_BackSpace},
    Entry{53, XK_Escape},
    Entry{115, XK_Home},
    Entry{116, XK_Prior},
    Entry{117, XK_Delete},
    Entry{119, XK_End},
    Entry{121, XK_Next},
    Entry{123, XK_Left},
    Entry{124, XK_Right},
    Entry{125, XK_Down},
    Entry{126, XK_Up},
    // Function keys.
    Entry{122, XK_F1},
    Entry{120, XK_F2},
    Entry{99, XK_F3},
    Entry{118, XK_F4},
    Entry{96, XK_F5},
    Entry{97, XK_F6},
    Entry{98, XK_F7},
    Entry{100, XK_F8},
    Entry{101, XK_F9},
    Entry{109, XK_F10},
    Entry{103, XK_F11},
    Entry{111, XK_F12},
};

} // namespace

// Knows only the keysyms listed, which are the unshifted ones: XK_1 gives 18, but XK_exclam on the
// same key gives an unmapped key.
X11KeyMap::Key X11KeyMap::keyForKeysym(Keysym keysym)
{
    // The table lists lower-case letters only, so XK_Q is moved to XK_q and found as 12. This
    // covers A to Z, not accented letters.
    if (keysym >= XK_A && keysym <= XK_Z)
        keysym += XK_a - XK_A;
    const auto entry =
        std::find_if(entries.cbegin(), entries.cend(), [keysym](const Entry& e) { return e.keysym == keysym; });
    // The default key carries unmappedKey; 0 could not serve as the mark, being the code of the
    // letter A.
    if (entry == entries.cend())
        return {};
    return Key{entry->keyCode, entry->role, entry->heldFlags};
}

// Empty for a code without a row, so callers must check before using the keysym.
std::optional<X11KeyMap::Keysym> X11KeyMap::keysymForKeyCode(quint16 keyCode)
{
    // The search stops at the first match: 58 gives XK_Alt_L, never XK_Meta_L, and 61 gives
    // XK_Alt_R even if the code came from XK_ISO_Level3_Shift. Reordering rows that share a code
    // changes this result.
    const auto entry =
        std::find_if(entries.cbegin(), entries.cend(), [keyCode](const Entry& e) { return e.keyCode == keyCode; });
    if (entry == entries.cend())
        return std::nullopt;
    return entry->keysym;
}
