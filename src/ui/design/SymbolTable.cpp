#include "ui/design/SymbolTable.h"

#include <QHash>

namespace SymbolTable {
namespace {

// Each name with the Material glyph closest to it in meaning and shape (the glyph's own name after it).
const QHash<QString, char32_t>& table()
{
    static const QHash<QString, char32_t> glyphs{
        // The sidebar.
        {QStringLiteral("house"), 0xe88a},              // home
        {QStringLiteral("circle.grid.2x2"), 0xe9b0},    // grid_view
        {QStringLiteral("mic"), 0xe02a},                // mic_none
        {QStringLiteral("person.crop.square"), 0xe851}, // account_box
        {QStringLiteral("doc"), 0xe24d},                // insert_drive_file
        {QStringLiteral("book.closed"), 0xe865},        // book
        {QStringLiteral("gearshape"), 0xe8b8},          // settings
        // The account card and its menu.
        {QStringLiteral("person.crop.circle"), 0xe853},                 // account_circle
        {QStringLiteral("questionmark.circle"), 0xe8fd},                // help_outline
        {QStringLiteral("rectangle.portrait.and.arrow.right"), 0xe9ba}, // logout
        {QStringLiteral("chevron.right"), 0xe5cc},                      // chevron_right
        // The home page.
        {QStringLiteral("mic.fill"), 0xe029},  // mic
        {QStringLiteral("doc.text"), 0xe873},  // description
        {QStringLiteral("clipboard"), 0xe14f}, // content_paste
        {QStringLiteral("clock"), 0xe8b5},     // schedule
        // The glossary page.
        {QStringLiteral("square.and.arrow.down"), 0xe171}, // save_alt
        {QStringLiteral("plus"), 0xe145},                  // add
        {QStringLiteral("xmark"), 0xe5cd},                 // close
        {QStringLiteral("arrow.right"), 0xe5c8},           // arrow_forward
        {QStringLiteral("trash"), 0xe92e},                 // delete_outline
        // The input-modes page.
        {QStringLiteral("waveform"), 0xe1b8},              // graphic_eq
        {QStringLiteral("wand.and.stars"), 0xe663},        // auto_fix_high
        {QStringLiteral("checkmark.circle.fill"), 0xe86c}, // check_circle
        {QStringLiteral("circle"), 0xe836},                // radio_button_unchecked
        // The settings page.
        {QStringLiteral("accessibility"), 0xe84e},                 // accessibility
        {QStringLiteral("keyboard"), 0xe312},                      // keyboard
        {QStringLiteral("rectangle.dashed.badge.record"), 0xec08}, // screenshot_monitor
        {QStringLiteral("arrow.down.circle"), 0xf181},             // arrow_circle_down
        {QStringLiteral("arrow.clockwise"), 0xe5d5},               // refresh
        // The models page.
        {QStringLiteral("internaldrive"), 0xe1db}, // storage
        {QStringLiteral("cloud"), 0xe2c2},         // cloud_queue
        // The roles and materials pages.
        {QStringLiteral("arrow.uturn.backward"), 0xe166},     // undo
        {QStringLiteral("arrow.uturn.forward"), 0xe15a},      // redo
        {QStringLiteral("list.bullet"), 0xe241},              // format_list_bulleted
        {QStringLiteral("doc.on.clipboard"), 0xe85d},         // assignment
        {QStringLiteral("doc.text.magnifyingglass"), 0xe880}, // find_in_page
        // The account dialogs, the tray and the recording overlay.
        {QStringLiteral("person.crop.circle.badge.exclamationmark"), 0xf03e}, // no_accounts
        {QStringLiteral("person.fill"), 0xe7fd},                              // person
        {QStringLiteral("exclamationmark.circle"), 0xe001},                   // error_outline
        {QStringLiteral("ellipsis.bubble"), 0xe625},                          // sms
        {QStringLiteral("ellipsis.bubble.fill"), 0xe625},                     // sms
        {QStringLiteral("exclamationmark.triangle"), 0xf083},                 // warning_amber
        // What stands for anything unknown.
        {fallbackName, 0xf1c0}, // help_center
    };
    return glyphs;
}

} // namespace

char32_t codePoint(const QString& name)
{
    return table().value(name, table().value(fallbackName));
}

bool contains(const QString& name)
{
    return table().contains(name);
}

QStringList names()
{
    return table().keys();
}

} // namespace SymbolTable
