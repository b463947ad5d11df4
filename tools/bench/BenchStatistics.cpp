/*
 * Sorts its own copy of the measurements to read off their median and extremes.
 */
#include "tools/bench/BenchStatistics.h"

#include <algorithm>

namespace morvane::bench
{
Summary summarise (std::vector<double> values)
{
    Summary summary;
    if (values.empty())
        return summary;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    // An even count averages the middle pair: 1, 2, 4, 8 gives 3.
    summary.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    summary.minimum = values.front();
    summary.maximum = values.back();
    return summary;
}
} // namespace morvane::bench
