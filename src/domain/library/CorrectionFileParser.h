#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Reads a correction file of the glossary page: one rule per line, heard text and replacement split at the first
// separator of the list tab, "→", "=>", "->", ",", "，", "|" that the line holds. Blank lines, lines starting with "#"
// and a header on the file's first line ("错误" or "heard" in any letter case) are skipped.
namespace CorrectionFileParser {

struct Rule
{
    QString heard;
    QString replacement;

    bool operator==(const Rule&) const = default;
};

// The rules in file order, each side trimmed and stripped of enclosing ASCII quotes, neither side empty. Nothing is
// dropped beyond that: equal sides and repeated rules are the store's to refuse.
QList<Rule> parse(QStringView text);

} // namespace CorrectionFileParser
