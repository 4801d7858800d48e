#pragma once

#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QString>

// Reads the replacement rules of a role's Markdown document: table rows of two cells, and lines with "=>", "→" or
// "->" (optionally as list items). Everything else, fenced code blocks included, is prose and ignored.
namespace ReplacementRuleParser {

// The rules in the order they occur, each with a new identifier: at most 200, each side 1 to 80 characters, the
// first rule for a heard text winning.
QList<CorrectionEntry> parse(const QString& text);

} // namespace ReplacementRuleParser
