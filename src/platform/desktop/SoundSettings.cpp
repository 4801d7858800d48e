/*
 * Picks the command that opens the sound settings by walking a fixed table twice, first for the
 * named desktops and then for the rows tied to none, and takes the first program the launcher
 * finds. Nothing is started here.
 */
#include "platform/desktop/SoundSettings.h"

#include "platform/desktop/ProgramLauncher.h"

using namespace Qt::Literals::StringLiterals;

namespace {

struct Candidate
{
    // Empty: any desktop.
    QString desktop;
    QString program;
    QStringList arguments;
};

const QList<Candidate>& candidates()
{
    // Static, so the pointers find() gathers into its order stay valid.
    static const QList<Candidate> table{
        {u"GNOME"_s, u"gnome-control-center"_s, {u"sound"_s}},
        {u"KDE"_s, u"systemsettings"_s, {u"kcm_pulseaudio"_s}},
        {u"X-Cinnamon"_s, u"cinnamon-settings"_s, {u"sound"_s}},
        {u"MATE"_s, u"mate-volume-control"_s, {}},
        {{}, u"pavucontrol"_s, {}},
        {{}, u"pavucontrol-qt"_s, {}},
    };
    return table;
}

} // namespace

std::optional<SoundSettings::Command> SoundSettings::find(const ProgramLauncher& programs, const QStringList& desktops)
{
    // The desktop's own first, in the order the desktop names itself.
    QList<const Candidate*> order;
    for (const QString& desktop : desktops) {
        for (const Candidate& candidate : candidates()) {
            if (candidate.desktop.compare(desktop, Qt::CaseInsensitive) == 0)
                order.append(&candidate);
        }
    }
    for (const Candidate& candidate : candidates()) {
        if (candidate.desktop.isEmpty())
            order.append(&candidate);
    }
    // For the desktops "ubuntu" and "GNOME" the order is gnome-control-center, pavucontrol,
    // pavucontrol-qt.
    for (const Candidate* candidate : std::as_const(order)) {
        const QString path = programs.find(candidate->program);
        if (!path.isEmpty())
            return Command{path, candidate->arguments};
    }
    return std::nullopt;
}

QStringList SoundSettings::currentDesktops()
{
    // Empty parts are dropped, since an empty name would match the any-desktop rows in find() too
    // early.
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
}
