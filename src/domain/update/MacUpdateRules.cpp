#include "domain/update/MacUpdateRules.h"

#include "domain/update/MacUpdateError.h"

#include <QList>

#include <algorithm>
#include <limits>

namespace MacUpdateRules {

namespace {

bool isSha256Hex(QStringView text)
{
    // By hand rather than with a pattern: "$" would also match before a final line feed.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

// Whether the text names exactly one entry of a folder. A control character is refused as well: the file system
// sees a name only up to its first NUL, so "..\0x" would name the parent folder.
bool isOnePathComponent(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c == u'/' || c.category() == QChar::Other_Control; });
}

// A signed decimal number in ASCII digits, or 0 for anything else, a value beyond 64 bits included.
qint64 componentValue(QStringView component)
{
    const bool negative = component.startsWith(u'-');
    if (negative || component.startsWith(u'+'))
        component = component.mid(1);
    if (component.isEmpty())
        return 0;
    constexpr quint64 largest = std::numeric_limits<qint64>::max();
    const quint64 limit = negative ? largest + 1 : largest;
    quint64 magnitude = 0;
    for (const QChar c : component) {
        if (c < u'0' || c > u'9')
            return 0;
        const quint64 digit = c.unicode() - u'0';
        if (magnitude > (limit - digit) / 10)
            return 0;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
}

// A file system takes names of up to 255 bytes. The package's longest name is its partial download's,
// "." + name + ".partial-XXXXXX", 16 bytes more than the name; its records ".failed" and ".installed" add less.
constexpr qsizetype longestName = 255;
constexpr qsizetype packageNameDecoration = 16;

bool fitsFileSystem(QStringView name, qsizetype decoration)
{
    return name.toUtf8().size() + decoration <= longestName;
}

// The scheme rule, then the host rule, for a link that parsed.
std::optional<FeedRule> brokenLinkRule(const QUrl& url, const TrustedHosts& hosts)
{
    if (url.scheme().toLower() != u"https")
        return FeedRule::scheme;
    const QString host = url.host().toLower();
    if (host.isEmpty() || (host != hosts.updateDownloadHost.toLower() && host != hosts.productionAPIHost.toLower()))
        return FeedRule::host;
    return std::nullopt;
}

QList<qint64> versionComponents(QStringView version)
{
    QList<qint64> components;
    for (const QStringView part : version.split(u'.', Qt::SkipEmptyParts))
        components.append(componentValue(part));
    return components;
}

} // namespace

bool isTrustedLink(const QUrl& url, const TrustedHosts& hosts)
{
    return url.isValid() && !brokenLinkRule(url, hosts);
}

std::optional<FeedRule> firstBrokenRule(const MacUpdateFeed& feed, const TrustedHosts& hosts)
{
    if (feed.schemaVersion != 1)
        return FeedRule::schemaVersion;
    if (feed.platform != u"macOS")
        return FeedRule::platform;
    if (feed.architecture != u"AppleSilicon" && feed.architecture != u"arm64")
        return FeedRule::architecture;
    const QUrl url(feed.installer.url, QUrl::StrictMode);
    if (!url.isValid())
        return FeedRule::link;
    if (const std::optional<FeedRule> broken = brokenLinkRule(url, hosts))
        return broken;
    if (feed.installer.fileSize <= 1024)
        return FeedRule::fileSize;
    if (!isSha256Hex(feed.installer.sha256))
        return FeedRule::sha256;
    if (!isOnePathComponent(feed.version) || !isOnePathComponent(feed.installer.fileName))
        return FeedRule::pathComponents;
    // Refused here, before a download that could not be stored under the name.
    if (!fitsFileSystem(feed.version, 0) || !fitsFileSystem(feed.installer.fileName, packageNameDecoration))
        return FeedRule::pathComponents;
    return std::nullopt;
}

void requireAcceptable(const MacUpdateFeed& feed, const TrustedHosts& hosts)
{
    if (firstBrokenRule(feed, hosts))
        throw MacUpdateError::invalidFeed();
}

bool isVersion(QStringView candidate, QStringView reference)
{
    const QList<qint64> a = versionComponents(candidate);
    const QList<qint64> b = versionComponents(reference);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i);
        const qint64 y = b.value(i);
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace MacUpdateRules
