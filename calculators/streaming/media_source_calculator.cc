// MediaSourceCalculator and MediaDrainCalculator: frames enter a graph at "source" and
// leave it at "drain"; the in-out port carries the frame through without work.
//
// Example nodes:
//   {"tag": "in", "type": "varkon::MediaSourceCalculator"}
//   {"tag": "out", "type": "varkon::MediaDrainCalculator"}
#include "calculators/streaming/media_source_calculator.h"

#include "calculators/calculator_registry.h"

namespace varkon {

class MediaSourceCalculator : public MediaSource {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"source": {}}, "outputs": {"source": {}}, "async_ports": []})";
  Status Process(Interface* /*interface*/) override { return Status(); }
};

class MediaDrainCalculator : public MediaDrain {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"drain": {}}, "outputs": {"drain": {}}, "async_ports": []})";
  Status Process(Interface* /*interface*/) override { return Status(); }
};

VARKON_REGISTER_CALCULATOR(MediaSourceCalculator);
VARKON_REGISTER_CALCULATOR(MediaDrainCalculator);

}  // namespace varkon
