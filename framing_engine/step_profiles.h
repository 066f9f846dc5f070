// Speed profiles of a crop move: the fraction of the whole change applied at each step.
#pragma once

#include <vector>

namespace varkon {

// n weights of a normal density sampled from mu - sigma over 3 sigma, normalised to sum 1:
// they rise to a peak at n / 3 and fall more slowly after it. Empty, with an error line,
// when the weights sum to zero (n <= 0).
std::vector<float> GaussianSteps(int n, double mu, double sigma);

// n entries of 1 / k; empty when n < 1.
std::vector<float> UniformSteps(int k, int n);

}  // namespace varkon
