#include "platform/desktop/LaunchAtLogin.h"

#include "platform/storage/AtomicFile.h"

#include "domain/core/BuildSettings.h"
#include "platform/desktop/LaunchAtLoginError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace LaunchAtLogin {
namespace {

QString autostartFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + QStringLiteral("/autostart");
}

QString autostartFile()
{
    const QString folder = autostartFolder();
    return folder.isEmpty()
               ? QString()
               : folder + u'/' + QLatin1String(BuildSettings::bundleIdentifier) + QStringLiteral(".desktop");
}

// The Desktop Entry quoting rule: an argument holding a reserved character is put in double
// quotes, inside which '"', '`', '$' and '\' take a backslash; '%' is doubled everywhere so it is
// not read as a field code.
QString quoteArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    static const QString escapedInQuotes = QStringLiteral("\"`$\\");
    const bool needsQuotes =
        std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); });

    QString quoted;
    if (needsQuotes)
        quoted += u'"';
    for (const QChar c : argument) {
        if (needsQuotes && escapedInQuotes.contains(c))
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    if (needsQuotes)
        quoted += u'"';
    return quoted;
}

// The escapes of a string value. Readers undo them before they apply the quoting rule, so they
// are applied after it.
QString escapeValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QByteArray desktopEntry()
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=声笺\n"
                                        "Exec=") +
                         execValue(QCoreApplication::applicationFilePath()) +
                         QStringLiteral("\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

void writeEntry(const QString& file)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(autostartFolder()).toStdString()),
                                        error);
    if (error)
        throw LaunchAtLoginError(QString::fromStdString(error.message()));

    const QByteArray entry = desktopEntry();
    if (const std::optional<QString> failure = writeFileAtomically(file, entry))
        throw LaunchAtLoginError(*failure);
}

} // namespace

bool isEnabled()
{
    const QString file = autostartFile();
    // A folder of that name is no login item: enabling must still write one.
    return !file.isEmpty() && QFileInfo(file).isFile();
}

void setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    const QString file = autostartFile();
    if (file.isEmpty())
        throw LaunchAtLoginError(QStringLiteral("系统没有提供配置文件夹"));

    if (enabled) {
        writeEntry(file);
    } else {
        QFile entry(file);
        if (!entry.remove())
            throw LaunchAtLoginError(entry.errorString());
    }
}

QString execValue(const QString& program)
{
    return escapeValue(quoteArgument(program));
}

} // namespace LaunchAtLogin
