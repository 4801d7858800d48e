#pragma once

#include <QByteArrayView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

// The one option of the simple benchmarks, "--runs N" (at least 1); nothing after printing the usage
// for anything else.
inline std::optional<int> runsOption(int argc, char** argv, int defaultRuns, const char* program)
{
    int runs = defaultRuns;
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf("usage: %s [--runs N]\n", program);
            return std::nullopt;
        }
    }
    return runs;
}
