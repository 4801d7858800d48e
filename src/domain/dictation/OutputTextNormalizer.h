#pragma once

#include <QString>

// Tidies the end of a text before it is typed.
namespace OutputTextNormalizer {

// Removes the white space and punctuation at the end of `text`; the leftmost question mark of the removed run comes
// back as the last character. A closing quote or bracket that closes an earlier opening one stays, and so does
// everything before it.
QString removeTerminalPunctuationExceptQuestion(const QString& text);

} // namespace OutputTextNormalizer
