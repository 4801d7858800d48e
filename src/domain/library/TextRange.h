#pragma once

#include <QtGlobal>

// A range of a text in UTF-16 code units, as QString indexes it.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};
