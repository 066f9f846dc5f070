#include "calculators/face_detector/detection_text.h"

#include <iterator>

namespace varkon {

void FormatDetection(std::string* text, const DetectionRecord& record) {
  fmt::format_to(std::back_inserter(*text), "ID {:d} BBox [{:.2f}] Score {:.4f}", record.id,
                 NumberList(record.box), record.score);
}

std::string FormatIndexMap(const IndexMap& map) {
  std::string text;
  for (const auto& [index, id] : map) text = fmt::format("{}{}={}, ", text, index, id);
  return text;
}

}  // namespace varkon
