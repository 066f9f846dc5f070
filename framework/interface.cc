/*
 * Holds the ports of one node and moves packets between them and the tracks that connect nodes. A
 * contract is parsed first, then tracks are attached by tag, and from then on Recv fills the input
 * packets and Send publishes the output packets. All state sits in the InterfaceImpl, where the
 * port tables and the connection lists must agree: a port is listed as connected exactly while it
 * has a track. An asynchronous interface also needs a bound task before it can send.
 */
#include "framework/interface.h"

#include <algorithm>

#include "framework/interface_impl.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon {

Interface::Interface() : impl_(std::make_unique<InterfaceImpl>()) {}
// Defined here because unique_ptr needs the complete InterfaceImpl to delete it.
Interface::~Interface() = default;

// The reset comes before parsing, so a contract that fails to parse does not leave the earlier
// state in place.
Status Interface::ParseConfig(std::string_view contract) {
  impl_->Reset();
  return impl_->ParseConfig(contract);
}

Status Interface::SetContext(Context* context) {
  impl_->context = context;
  return Status();
}

Context* Interface::GetContext() const { return impl_->context; }

Status Interface::BindTask(std::shared_ptr<Task> task) {
  // A null task is accepted on any interface, so a binding can be cleared without asking for the
  // mode.
  if (!impl_->asynchronous && task) {
    return MakeStatus<StatusCode::kInvalidCall>("Can only bind task to an async interface");
  }
  impl_->task = std::move(task);
  return Status();
}

std::shared_ptr<Task> Interface::GetTask() const { return impl_->task; }

// Looks through inputs, outputs and in-outs in that order. Null can mean an unknown tag, which is
// logged, or a known port that has no packet yet, which is not.
std::shared_ptr<DataPacket> Interface::Get(std::string_view tag) const {
  if (const InputPort* port = impl_->inputs.Find(tag)) return port->packet;
  if (const OutputPort* port = impl_->outputs.Find(tag)) return port->packet;
  if (const InOutPort* port = impl_->in_outs.Find(tag)) return port->packet;
  VARKON_LOG(kLogWarn, "Can't find tag {}, miss spelling?", tag);
  return nullptr;
}

std::set<std::string> Interface::GetInputTags() const { return impl_->input_tags; }
std::set<std::string> Interface::GetOutputTags() const { return impl_->output_tags; }

bool Interface::HasInput(std::string_view tag) const {
  return impl_->input_tags.count(std::string(tag)) != 0;
}
bool Interface::HasOutput(std::string_view tag) const {
  return impl_->output_tags.count(std::string(tag)) != 0;
}
bool Interface::IsFeedback(std::string_view tag) const {
  return impl_->feedback_tags.count(std::string(tag)) != 0;
}
bool Interface::IsAsync() const { return impl_->asynchronous; }

// Without an explicit list each tag counts as asynchronous, even one that names no port.
bool Interface::IsAsyncPort(std::string_view tag) const {
  return !impl_->has_async_port_list || impl_->async_ports.count(std::string(tag)) != 0;
}

// Before a contract is read there is no "enable" port, and a node runs.
bool Interface::IsEnabled() const {
  const PortBase* port = impl_->enable_port;
  return port == nullptr || port->packet == nullptr || port->packet->AsBool();
}

bool Interface::IsInputReady() const { return impl_->inputs_ready; }

Status Interface::Recv() { return impl_->Recv(); }
Status Interface::Send() { return impl_->Send(); }

// Works in two passes so that a partly ready node loses nothing: the first only looks at the head
// of each queue, the second pops them once no blocking input is missing. If a has a packet and b
// is empty, a is copied but stays queued, and the next call finds it again. An error return pops
// nothing.
Status Interface::InterfaceImpl::Recv() {
  InterfaceImpl& impl = *this;
  impl.ready_list.clear();
  bool all_ready = true;
  for (uint64_t i = 0; i < impl.input_connections.size(); ++i) {
    const InterfaceImpl::InputConnection& connection = impl.input_connections[i];
    InputPort* port = connection.port;
    Track* track = port->track.get();
    if (track == nullptr) continue;
    // A track of capacity 1 is a lasting link: the port takes over the packet pointer once and
    // later calls skip it.
    if (track->capacity() == 1) {
      if (!track->linked) {
        // A producer earlier in the node order has sent by now; an empty link is a
        // wiring fault, reported rather than thrown.
        StatusOr<std::shared_ptr<DataPacket>> head = track->Front();
        VARKON_RETURN_IF_ERROR(head);
        port->packet = *head;
        track->linked = true;
      }
      continue;
    }
    StatusOr<std::shared_ptr<DataPacket>> head = track->Front();
    if (head.ok() && (*head)->state == PacketState::kReady) {
      // Queued packets are copied into the port's own packet, so the pointer handed out by Get
      // stays the same between calls.
      VARKON_RETURN_IF_ERROR(port->packet->Assign(**head));
      impl.ready_list.push_back(i);
      continue;
    }
    VARKON_LOG(kLogTrace, "'{}' is not ready", connection.tag);
    port->packet->state = PacketState::kPending;
    // A nonblocking input does not hold the node back; its pending state tells the node that no
    // new value came.
    if (!track->nonblock) all_ready = false;
  }
  if (all_ready) {
    for (uint64_t i : impl.ready_list) impl.input_connections[i].port->track->Pop();
    impl.inputs_ready = true;
  } else {
    impl.inputs_ready = false;
  }
  return Status();
}

Status Interface::InterfaceImpl::Send() {
  InterfaceImpl& impl = *this;
  // Checked before the loop, so a refused call has pushed nothing.
  if (impl.asynchronous && !impl.task) {
    return MakeStatus<StatusCode::kInvalidCall>("No task bound to an async/deferrable interface");
  }
  // Passed on as a weak reference, so packets waiting in a track do not keep the task alive. It is
  // empty for a synchronous interface without a task.
  const std::weak_ptr<Task> task = impl.task;
  for (const InterfaceImpl::OutputConnection& connection : impl.output_connections) {
    for (const std::shared_ptr<Track>& track : connection.port->tracks) {
      // The consumer already holds this link's packet, so pushing another would serve no one.
      // `linked` is set by the consumer's Recv; until then the push goes ahead.
      if (track->capacity() == 1 && track->linked) continue;
      track->Push(connection.port->packet, task);
    }
  }
  return Status();
}

// A null track disconnects the port and succeeds even for an unknown tag. An input takes one
// track, so replacing it means clearing it first.
Status Interface::SetInputTrack(std::string_view tag, std::shared_ptr<Track> track) {
  InterfaceImpl& impl = *impl_;
  InOutPort* in_out = impl.in_outs.Find(tag);
  // An in-out port serves as both input and output, so its table is tried before the plain one.
  InputPort* port = in_out != nullptr ? in_out : impl.inputs.Find(tag);
  if (!track) {
    VARKON_LOG(kLogDebug, "Clear {}", tag);
    if (port != nullptr) port->track.reset();
    std::erase_if(impl.input_connections,
                  [tag](const InterfaceImpl::InputConnection& c) { return c.tag == tag; });
    return Status();
  }
  if (port == nullptr) return MakeStatus<StatusCode::kObjectNotFound>("{} is not found", tag);
  if (port->track) {
    return MakeStatus<StatusCode::kUnsupported>("Don't support fan-in more than 1 on input port.");
  }
  port->track = std::move(track);
  impl.input_connections.push_back({port, std::string(tag)});
  return Status();
}

Status Interface::SetOutputTrack(std::string_view tag, std::shared_ptr<Track> track) {
  InterfaceImpl& impl = *impl_;
  InOutPort* in_out = impl.in_outs.Find(tag);
  OutputPort* port = in_out != nullptr ? in_out : impl.outputs.Find(tag);
  if (!track) {
    VARKON_LOG(kLogDebug, "Clear {}", tag);
    if (port != nullptr) port->tracks.clear();
    std::erase_if(impl.output_connections,
                  [tag](const InterfaceImpl::OutputConnection& c) { return c.tag == tag; });
    return Status();
  }
  if (port == nullptr) return MakeStatus<StatusCode::kObjectNotFound>("{} is not found", tag);
  port->tracks.push_back(std::move(track));
  // Only the first track adds the connection. Send already visits all tracks of a connected port,
  // so a second entry would push each packet twice.
  if (port->tracks.size() == 1) impl.output_connections.push_back({port, std::string(tag)});
  return Status();
}

// Get also searches outputs and in-outs, so their tags work here as well.
std::shared_ptr<MemoryObject> GetInputObject(const Interface* interface, std::string_view tag) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  return packet ? packet->GetObject() : nullptr;
}

// Resizes the list in place, so all holders of the packet see the change. [2.5, 7] with n = 3
// becomes [2.5, 2.5, 2.5], and an empty list is filled with zeros. A missing packet or one that is
// no list is left alone.
void FillListInput(Interface* interface, std::string_view tag, size_t n) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  if (!packet || !packet->IsList()) return;
  std::vector<double>& list = *packet->list_value;
  // Taken by value, because assign overwrites the element it came from.
  const double first = list.empty() ? 0.0 : list.front();
  list.assign(n, first);
}

}  // namespace varkon
