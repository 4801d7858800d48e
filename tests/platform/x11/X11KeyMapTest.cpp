/*
 * Pins down the two-way translation between stored key codes and X11 keysyms, with the role and
 * held flags that come with a key. A fixed list of pairs is checked in both directions, then the
 * aliases, where several keysyms lead to one code but the code gives back a single primary keysym.
 * A sweep and the unmapped cases follow; the tests share no state.
 */
#include "platform/x11/X11KeyMap.h"
#include "support/TestSupport.h"

#include <vector>

#include <X11/keysym.h>

namespace {

struct Pair
{
    const char* name;
    quint16 keyCode;
    X11KeyMap::Keysym keysym;
    X11KeyMap::Role role;
    // Command keys expect a side-specific device bit as well as the general flag; the other held
    // modifiers expect the general flag alone, and Caps Lock expects 0.
    quint64 heldFlags;
};

TEST(X11KeyMap, MapsTheStoredCodesToKeysymsAndBack)
{
    using Role = X11KeyMap::Role;
    const std::vector<Pair> pairs{
        {"right Command", 54, XK_Super_R, Role::modifier, KeyEvent::rightCommandDevice | KeyEvent::command},
        {"left Command", 55, XK_Super_L, Role::modifier, KeyEvent::leftCommandDevice | KeyEvent::command},
        {"Escape", 53, XK_Escape, Role::ordinary, 0},
        {"J", 38, XK_j, Role::ordinary, 0},
        {"K", 40, XK_k, Role::ordinary, 0},
        {"Space", 49, XK_space, Role::ordinary, 0},
        {"left Shift", 56, XK_Shift_L, Role::modifier, KeyEvent::shift},
        {"right Shift", 60, XK_Shift_R, Role::modifier, KeyEvent::shift},
        {"left Control", 59, XK_Control_L, Role::modifier, KeyEvent::control},
        {"right Control", 62, XK_Control_R, Role::modifier, KeyEvent::control},
        {"left Option", 58, XK_Alt_L, Role::modifier, KeyEvent::option},
        {"right Option", 61, XK_Alt_R, Role::modifier, KeyEvent::option},
        {"Caps Lock", 57, XK_Caps_Lock, Role::capsLock, 0},
        {"V", 9, XK_v, Role::ordinary, 0},
        {"digit 5", 23, XK_5, Role::ordinary, 0},
        {"F12", 111, XK_F12, Role::ordinary, 0},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        EXPECT_EQ(X11KeyMap::keysymForKeyCode(pair.keyCode), pair.keysym);
        const X11KeyMap::Key key = X11KeyMap::keyForKeysym(pair.keysym);
        EXPECT_EQ(key.keyCode, pair.keyCode);
        EXPECT_EQ(key.role, pair.role);
        EXPECT_EQ(key.heldFlags, pair.heldFlags);
    }
}

TEST(X11KeyMap, SecondNamesOfAKeyShareItsCode)
{
    // The pair list covers lowercase XK_j, so the shifted keysym must reach the same 38.
    EXPECT_EQ(X11KeyMap::keyForKeysym(XK_J).keyCode, 38);
    EXPECT_EQ(X11KeyMap::keyForKeysym(XK_ISO_Level3_Shift).keyCode, 61);
    EXPECT_EQ(X11KeyMap::keyForKeysym(XK_Meta_L).heldFlags, KeyEvent::option);
    // The code still names the primary keysym.
    EXPECT_EQ(X11KeyMap::keysymForKeyCode(61), X11KeyMap::Keysym(XK_Alt_R));
}

TEST(X11KeyMap, EveryMappedCodeRoundTrips)
{
    for (quint16 code = 0; code < 256; ++code) {
        // Codes without a keysym are skipped. Two codes sharing one keysym would fail here, since
        // the reverse lookup can return only one of them.
        if (const std::optional<X11KeyMap::Keysym> keysym = X11KeyMap::keysymForKeyCode(code)) {
            SCOPED_TRACE(code);
            EXPECT_EQ(X11KeyMap::keyForKeysym(*keysym).keyCode, code);
        }
    }
}

TEST(X11KeyMap, UnknownKeysAreUnmapped)
{
    const X11KeyMap::Key menu = X11KeyMap::keyForKeysym(XK_Menu);
    EXPECT_EQ(menu.keyCode, KeyEvent::unmappedKey);
    EXPECT_EQ(menu.role, X11KeyMap::Role::ordinary);
    EXPECT_EQ(menu.heldFlags, 0u);
    EXPECT_EQ(X11KeyMap::keyForKeysym(0).keyCode, KeyEvent::unmappedKey);
    // The marker for a failed lookup must not name a key itself, or feeding it back would yield a
    // real keysym.
    EXPECT_EQ(X11KeyMap::keysymForKeyCode(KeyEvent::unmappedKey), std::nullopt);
    EXPECT_EQ(X11KeyMap::keysymForKeyCode(10), std::nullopt); // ISO section key, not in the table
}

} // namespace
