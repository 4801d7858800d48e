#pragma once

#include <QStringView>

// How many characters a delivered result adds to the usage statistics. Stateless; any thread.
namespace InputCharacterCounter {

// The Unicode scalars of the text that are not punctuation (connector, dash, open, close, initial
// and final quote, other): letters, digits, symbols, white space and line breaks count one each, a
// character outside the Basic Multilingual Plane once (not per UTF-16 unit), and a combining mark
// once of its own. An unpaired surrogate counts as one scalar.
qint64 count(QStringView text);

} // namespace InputCharacterCounter
