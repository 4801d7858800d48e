/*
 * Tests header text character by character; spaces, control characters and non-ASCII fail.
 */
#include "domain/core/HeaderValue.h"

#include <algorithm>

namespace HeaderValue {

bool isVisibleAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7E; });
}

} // namespace HeaderValue
