/*
 * Runs the work that the parameter sources share on each frame. Open stores the tuning file name
 * and lists the output ports; Process then picks up a changed name, lets ParseTuningFile write
 * values into the packets the ports already hold, and traces the result. The frame counter links
 * these steps: it decides whether a plain file is read, which numbered file is next and whether
 * parameter values are traced.
 */
#include "contrib/wexol/qel_interface_base.h"

#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "contrib/wexol/tuning_file.h"
#include "logging/log.h"

namespace varkon {

QelInterfaceBase::QelInterfaceBase(std::string section_key, std::string log_tag,
                                   std::set<std::string> parameter_names)
    : log_tag_(std::move(log_tag)),
      parameter_names_(std::move(parameter_names)),
      section_(section_key, std::regex::ECMAScript | std::regex::icase) {}

Status QelInterfaceBase::Open(Interface* interface) {
  const std::shared_ptr<DataPacket> name = interface->Get("zut_file");
  tuning_file_ = name ? name->ToString() : std::string();
  sequence_ = HasFramePlaceholder(tuning_file_);
  root_ = TuningFileRoot();
  entries_.clear();
  for (const std::string& tag : interface->GetOutputTags()) {
    // Whether a port is a parameter is settled here once, so Process needs no set lookup per
    // frame.
    entries_.push_back({parameter_names_.count(tag) != 0, tag});
  }
  return Status();
}

Status QelInterfaceBase::Process(Interface* interface) {
  // A host can set the name only once the session is open: a new name is a new tuning file,
  // read from its first frame on.
  const std::shared_ptr<DataPacket> name = interface->Get("zut_file");
  // Only a name that differs from the stored one restarts the count, which makes a numbered
  // sequence begin again at file 1. Setting the same name again has no effect.
  if (name && name->IsString() && *name->string_value != tuning_file_) {
    tuning_file_ = *name->string_value;
    sequence_ = HasFramePlaceholder(tuning_file_);
    RestartFrameCounter();
  }
  ParseTuningFile(interface);
  // Counted after the parse, which needs the old value, and before the trace level check, so that
  // reading does not depend on logging. From here on the current frame is frame_counter_ - 1, and
  // the first frame has a counter of 1.
  ++frame_counter_;
  if (!ShouldLog(kLogTrace)) return Status();
  VARKON_LOG(kLogTrace, "{} {}: {}", "frame_id", log_tag_, frame_counter_ - 1);
  for (const Entry& entry : entries_) {
    if (entry.is_parameter && frame_counter_ != 1) continue;
    // Ports are looked up each frame: a connected input takes its producer's packet.
    const std::shared_ptr<DataPacket> packet = interface->Get(entry.port);
    if (!packet) continue;
    if (packet->IsList()) {
      VARKON_LOG(kLogTrace, "{} {}: {}", log_tag_, entry.port,
                 fmt::join(packet->AsVector<int>(), ", "));
    } else {
      VARKON_LOG(kLogTrace, "{} {}: {}", log_tag_, entry.port, packet->AsInt());
    }
  }
  return Status();
}

void QelInterfaceBase::ParseTuningFile(Interface* interface) {
  if (tuning_file_.empty()) return;
  if (frame_counter_ != 0 && !sequence_) {
    VARKON_LOG(kLogTrace, "QEL: single mode, skip ZUT parse");
    return;
  }
  // Numbered files start at 1, so counter 0 opens file 1. The sum is taken in 64 bits and cannot
  // overflow.
  const std::string path = TuningFileName(tuning_file_, int64_t{frame_counter_} + 1);
  // A file that cannot be read is a warning (the status logs it); the values stay.
  StatusOr<std::string> text = ReadTuningFile(root_, path);
  if (!text.ok()) return;
  VARKON_LOG(kLogTrace, "QEL: Parse ZUT file:{:s}", path);
  std::istringstream lines(*text);
  ParseTuningText(lines, section_, [&](const std::string& name, const std::vector<double>& values) {
    SetPort(interface, name, values);
  });
}

void QelInterfaceBase::SetPort(Interface* interface, const std::string& name,
                               const std::vector<double>& values) {
  // The output check keeps a tuning file from changing ports that are inputs only, such as
  // "zut_file".
  if (!interface->HasOutput(name)) return;
  const std::shared_ptr<DataPacket> packet = interface->Get(name);
  if (!packet) return;
  if (packet->IsList()) {
    *packet->list_value = values;
  } else if (packet->IsNumber()) {
    *packet->number_value = values.front();
  }
}

// Has to run before Process in the same frame, since Process tests the counter when it parses.
void QelInterfaceBase::RestartOnFirstFrame(Interface* interface) {
  const std::shared_ptr<DataPacket> first = interface->Get("is_first_frame");
  if (first && first->AsInt() != 0) RestartFrameCounter();
}

std::string QelContract(std::string_view values) {
  return fmt::format(
      R"({{"inputs": {{{0}, "zut_file": ""}}, "outputs": {{{0},}}, "async_ports": []}})", values);
}

void WidenListInput(Interface* interface, std::string_view tag, size_t n) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  if (packet && packet->IsList() && packet->list_value->size() == n) return;
  FillListInput(interface, tag, n);
}

}  // namespace varkon
