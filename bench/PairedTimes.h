#pragma once

// Timing an operation against its baseline in the same run: one warm-up of each, then rounds that alternate
// which of the two goes first, so that drift on a shared machine falls on both alike.

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace PairedTimes {

inline double millisecondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series
{
    std::vector<double> ours;
    std::vector<double> baseline;
};

inline Series alternate(int runs, const std::function<void()>& ours, const std::function<void()>& baseline)
{
    Series series;
    for (int i = -1; i < runs; ++i) {
        const bool oursFirst = i % 2 == 0;
        const double first = millisecondsOf(oursFirst ? ours : baseline);
        const double second = millisecondsOf(oursFirst ? baseline : ours);
        if (i < 0)
            continue;
        series.ours.push_back(oursFirst ? first : second);
        series.baseline.push_back(oursFirst ? second : first);
    }
    return series;
}

} // namespace PairedTimes
