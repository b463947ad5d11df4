#pragma once

#include <vector>

namespace morvane::bench
{
/** Median and extremes of repeated measurements. */
struct Summary
{
    double median = 0.0, minimum = 0.0, maximum = 0.0;
};

Summary summarise (std::vector<double> values);
} // namespace morvane::bench
