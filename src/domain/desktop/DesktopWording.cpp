#include "domain/desktop/DesktopWording.h"

#include <QSysInfo>

using namespace Qt::Literals::StringLiterals;

const QList<DesktopWording::Term>& DesktopWording::terms()
{
    static const QList<Term> table{
        // The hotkey: macOS code 54 is the right Super key here (Super_R), the Command keys are the Super keys.
        {u"Command"_s, u"Super"_s},
        // Key symbols of a combination, as this desktop writes one: "⌃⌥J" is "Ctrl+Alt+J".
        {u"⌃"_s, u"Ctrl+"_s},
        {u"⌥"_s, u"Alt+"_s},
        {u"⇧"_s, u"Shift+"_s},
        {u"⌘"_s, u"Super+"_s},
        {u"macOS"_s, u"Linux"_s},
        {u"Mac"_s, u"Linux"_s},
        // The processor the build runs on.
        {u"Apple Silicon"_s, QSysInfo::buildCpuArchitecture()},
        // The desktop's settings keep their name; their privacy panel is "隐私".
        {u"隐私与安全性"_s, u"隐私"_s},
        // The menu-bar extra is the system tray's icon; the keychain is the keyring.
        {u"菜单栏"_s, u"系统托盘"_s},
        {u"钥匙串"_s, u"密钥环"_s},
    };
    return table;
}

QString DesktopWording::shown(QString text)
{
    for (const Term& term : terms())
        text.replace(term.mac, term.here);
    return text;
}
