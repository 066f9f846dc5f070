/*
 * Computes lists of per-step weights, either shaped like a bell curve or all equal, by which a
 * move is split up.
 */
#include "framing_engine/step_profiles.h"

#include <cfloat>
#include <cmath>
#include <numbers>

#include "logging/log.h"

namespace varkon {

std::vector<float> GaussianSteps(int n, double mu, double sigma) {
  std::vector<float> steps;
  if (n > 0) steps.reserve(static_cast<size_t>(n));
  // Samples run from mu - sigma towards mu + 2 sigma; with n = 60 they lie 0.05 sigma apart and
  // sample 20 falls on mu.
  double x = mu - sigma;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const double z = (x - mu) / sigma;
    const double weight =
        std::exp(-0.5 * z * z) * (1.0 / (std::sqrt(2.0 * std::numbers::pi) * sigma)) / sigma;
    steps.push_back(static_cast<float>(weight));
    sum += steps.back();
    x += sigma * 3.0 / n;
  }
  if (std::fabs(sum) < FLT_EPSILON) {
    VARKON_LOG(kLogError, "Division by float zero: sum of adaptive steps is 0.0f");
    return {};
  }
  for (float& step : steps) step /= sum;
  return steps;
}

// The entries add up to n / k, so to 1 only when n equals k.
std::vector<float> UniformSteps(int k, int n) {
  if (n < 1) return {};
  return std::vector<float>(static_cast<size_t>(n), 1.0f / static_cast<float>(k));
}

}  // namespace varkon
