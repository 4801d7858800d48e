#pragma once

#include <QStringView>

// Text that goes into a request header as it is.
namespace HeaderValue {

// Whether every character is visible ASCII (0x21..0x7E): Qt writes a header value unchanged, so a line break in
// it would end the header and begin others of the sender's choosing. An empty text holds none other.
bool isVisibleAscii(QStringView text);

} // namespace HeaderValue
