// QelInterfaceBase: the shared part of the parameter sources. Every value port of a source
// is an input and an output of one tag, so whatever the graph, the host or the tuning file
// puts in is what the node gives out; the base reads the tuning file named by "zut_file" at
// the right frames, counts frames and traces the values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "calculators/streaming/media_source_calculator.h"

namespace varkon {

class QelInterfaceBase : public MediaSource {
 public:
  // section_key: the case-insensitive pattern of the tuning file's section, such as
  // "parameters@wexo"; parameter_names: the values the feature adapts, traced on the first
  // frame only.
  QelInterfaceBase(std::string section_key, std::string log_tag,
                   std::set<std::string> parameter_names);

  Status Open(Interface* interface) override;
  Status Process(Interface* interface) override;

 protected:
  // Frames processed since the last restart; a plain tuning file is read when it is 0.
  int32_t frame_counter() const { return frame_counter_; }
  void RestartFrameCounter() { frame_counter_ = 0; }
  const std::string& tuning_file() const { return tuning_file_; }
  // A non-zero "is_first_frame" restarts the frame count, so that a plain tuning file is
  // read again in this very frame.
  void RestartOnFirstFrame(Interface* interface);

 private:
  struct Entry {
    bool is_parameter;
    std::string port;
  };
  void ParseTuningFile(Interface* interface);
  void SetPort(Interface* interface, const std::string& name, const std::vector<double>& values);

  int32_t frame_counter_ = 0;
  std::string tuning_file_;
  std::string log_tag_;
  bool sequence_ = false;
  std::vector<Entry> entries_;
  std::set<std::string> parameter_names_;
  std::regex section_;
  std::filesystem::path root_;
};

// The contract of a parameter source: every value of the JSON object text `values` (its
// members without braces) becomes an input and an output of one tag; "zut_file" is an input.
std::string QelContract(std::string_view values);

// Widens a list port to n values: a list of exactly n keeps its values, any other becomes n
// copies of its first value (0 when empty).
void WidenListInput(Interface* interface, std::string_view tag, size_t n);

}  // namespace varkon
