// The value sources and results: each names one tag as input and output, so the value a
// track or the session puts on the input is already on the output, without a copy.
//
// Example node:
//   {"tag": "threshold", "type": "varkon::NumberSourceCalculator"}
#include "calculators/streaming/data_result_calculator.h"

#include "calculators/calculator_registry.h"

namespace varkon {

// The pass-through of every value endpoint: nothing to do.
template <typename Kind>
class PassThrough : public Kind {
 public:
  Status Process(Interface* /*interface*/) override { return Status(); }
};

class ListSourceCalculator : public PassThrough<ListSource> {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"source": []}, "outputs": {"source": []}})";
};

class NumberSourceCalculator : public PassThrough<NumberSource> {
 public:
  static constexpr const char* kContract = R"({"inputs": {"source": 0}, "outputs": {"source": 0}})";
};

class StringSourceCalculator : public PassThrough<StringSource> {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"source": ""}, "outputs": {"source": ""}})";
};

class ListResultCalculator : public PassThrough<ListResult> {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"result": []}, "outputs": {"result": []}})";
};

class NumberResultCalculator : public PassThrough<NumberResult> {
 public:
  static constexpr const char* kContract = R"({"inputs": {"result": 0}, "outputs": {"result": 0}})";
};

class StringResultCalculator : public PassThrough<StringResult> {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"result": ""}, "outputs": {"result": ""}})";
};

class BoolResultCalculator : public PassThrough<BoolResult> {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"result": false}, "outputs": {"result": false}})";
};

VARKON_REGISTER_CALCULATOR(ListSourceCalculator);
VARKON_REGISTER_CALCULATOR(NumberSourceCalculator);
VARKON_REGISTER_CALCULATOR(StringSourceCalculator);
VARKON_REGISTER_CALCULATOR(ListResultCalculator);
VARKON_REGISTER_CALCULATOR(NumberResultCalculator);
VARKON_REGISTER_CALCULATOR(StringResultCalculator);
VARKON_REGISTER_CALCULATOR(BoolResultCalculator);

}  // namespace varkon
