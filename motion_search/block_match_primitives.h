// The steps of block-matching motion search over 8-bit grey images: search-region
// preparation, the mean-based binary-pattern transform, template variance, the two window
// costs and the diamond search.
#pragma once

#include <cstdint>

#include "framework/status.h"

namespace varkon {

inline constexpr int32_t kBlockSize = 16;
inline constexpr int32_t kBlockArea = kBlockSize * kBlockSize;
// The cost of a search that found no window to evaluate.
inline constexpr int32_t kNoMatchCost = 2147483647;

// Feature type codes; every code other than kMlbpFeature searches grey values.
inline constexpr int32_t kGrayFeature = 0;
inline constexpr int32_t kMlbpFeature = 1;

// Writes the box (left, top, width, height, normalised to the image; it may reach outside
// it) of a width x height image into the destination, scaled to dst_width x dst_height
// with nearest-neighbour interpolation; the parts of the box outside the image are 0.
// -3 "null pointer" or "negative size", writing nothing.
Status PrepareSearchRegion(const uint8_t* image, int32_t width, int32_t height, const double box[4],
                           uint8_t* dst, int32_t dst_width, int32_t dst_height);

// Replaces each pixel at least two pixels inside the image by the 8-bit code of which of
// its eight neighbours at distance 2 lie above their rounded-down mean; the two-pixel
// border of the destination is not written. Images narrower or lower than 5 are left alone.
void MlbpTransform(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// Variance of the 16 x 16 template over the mask that its feature's cost does not use.
int32_t TemplateVariance(const uint8_t* templ, int32_t feature_type);

// Costs of the 16 x 16 window at (x, y) of an image with the given row stride.
uint32_t DiscWeightedSsd(const uint8_t* templ, const uint8_t* image, int32_t stride, int32_t x,
                         int32_t y);
uint32_t InnerSquareSsd(const uint8_t* templ, const uint8_t* image, int32_t stride, int32_t x,
                        int32_t y);

// Diamond search of the template in a width x height region from its centre; for MLBP the
// region is first transformed into codes. Writes the motion from the centre and returns the
// minimal cost, or kNoMatchCost with the motion untouched when no window fits the region.
int32_t DiamondSearch(const uint8_t* templ, const uint8_t* region, uint8_t* codes, int32_t width,
                      int32_t height, int32_t block_size, int32_t motion[2], int32_t feature_type);

}  // namespace varkon
