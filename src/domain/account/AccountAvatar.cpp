/*
 * Checks an account's picture text step by step, giving nothing at the first step that fails.
 */
#include "domain/account/AccountAvatar.h"

namespace AccountAvatar {

std::optional<QUrl> imageURL(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QUrl url(text->trimmed(), QUrl::StrictMode);
    // A relative text such as "a.png" can parse as a valid URL, so the host is tested apart.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    url.setScheme(QStringLiteral("https"));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace AccountAvatar
