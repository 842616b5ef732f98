// The plain form of a game-parameter curve that benchmarks measure the engine's against: points
// in a std::vector, found with std::upper_bound, interpolated linearly, clamped at both ends.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace ZuBenchUpperEngine {

struct RefCurve {
  std::vector<std::pair<float, float>> points;
  float Eval(float x) const {
    auto it = std::upper_bound(points.begin(), points.end(), x,
                               [](float v, const std::pair<float, float>& p) { return v < p.first; });
    if (it == points.begin()) return it->second;
    if (it == points.end()) return points.back().second;
    const auto& a = *(it - 1);
    const auto& b = *it;
    return a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first);
  }
};

}  // namespace ZuBenchUpperEngine
