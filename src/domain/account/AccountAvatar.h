#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The picture of an account.
namespace AccountAvatar {

// The link of an avatar text, fetched over HTTPS: trimmed, with a host, its scheme http or https (in
// any case; http becomes https); nothing for anything else.
std::optional<QUrl> imageURL(const std::optional<QString>& text);

} // namespace AccountAvatar
