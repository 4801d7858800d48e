#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// User-perceived characters (extended grapheme clusters): what a text's length counts wherever a limit or a count
// is about characters.
namespace TextCharacters {

// The characters of `text` in order, as views into it.
QList<QStringView> split(QStringView text);

qsizetype count(QStringView text);

// count(after), given that `before` has `counted` characters: only the part where the two differ is counted again,
// so a keystroke in a long text costs a few characters.
qsizetype recount(QStringView before, qsizetype counted, QStringView after);

// One character in composed form (NFC), for comparisons in which canonically equivalent characters are equal.
// Normalizing a long run of combining marks takes quadratic time, so a character longer than 32 code units (beyond
// the 30 marks of Unicode's stream-safe text; no real text has one) stays as it is.
QString composedCharacter(QStringView character);
// Whether composedCharacter() gives the character back as it is, known without composing it (false where unsure).
bool isComposedCharacter(QStringView character);

// The text in composed form, character by character (see composedCharacter()).
QString composed(QStringView text);

// Whether two texts are canonically equivalent: equal once composed. Texts below U+0300 are composed already, so
// comparing those costs no more than comparing them as they are.
bool equivalent(QStringView a, QStringView b);

// Whether two texts are canonically equivalent once letter case is set aside: equal once composed and case-folded.
bool equivalentIgnoringCase(QStringView a, QStringView b);

// The length of the text in UTF-8 without making the bytes; an unpaired surrogate counts as the U+FFFD that
// replaces it.
qint64 utf8Length(QStringView text);

// The Unicode scalar a character starts with: what decides whether the character is white space or punctuation.
char32_t firstScalar(QStringView character);

} // namespace TextCharacters
