/*
 * Settles which memory object a record carries, and checks such a record against a format.
 * BindTagMemory reports nothing to its caller: when a reformat fails, the record still holds
 * memory of the other format. CheckTagMemory compares the formats again, so a mismatch that was
 * only a warning in the first becomes a false result in the second.
 */
#include "contrib/wexol/tnr_tag_memory.h"

#include <memory>

#include "logging/log.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"

namespace varkon {

void BindTagMemory(Interface* interface, ZeMemoryArg& record, std::string_view tag,
                   MemoryFormat format) {
  std::shared_ptr<MemoryObject> memory;
  // An empty tag, an absent port, a null packet and a packet without an object all end at the
  // fresh object below.
  if (!tag.empty() && interface->Has(tag)) {
    if (const std::shared_ptr<DataPacket> packet = interface->Get(tag))
      memory = packet->GetObject();
  }
  if (!memory) {
    MemoryDesc desc;
    desc.format = format;
    desc.accessable = false;
    desc.mutable_mask = kMutableShape;
    memory = std::make_shared<MemoryObject>(desc);
  }
  record = ZeMemoryArg{memory};
  if (memory->format == format) return;
  if ((memory->mutable_mask & kMutableFormat) != 0 && memory->SetFormat(format).ok()) return;
  VARKON_LOG(kLogWarn, "Not able to reformat tag {}, format {}", tag, format);
}

bool CheckTagMemory(const ZeMemoryArg& record, MemoryFormat format) {
  if (!record.memory) {
    VARKON_LOG(kLogError, "memory obj is invalid null");
    return false;
  }
  if (record.memory->format != format) {
    VARKON_LOG(kLogError, "memory obj fmt:{0} doesn't match target fmt:{1}", record.memory->format,
               format);
    return false;
  }
  if (format == MemoryFormat::kNv12) {
    if (record.y_plane == 0) {
      VARKON_LOG(kLogError, "memory obj is NV12, but Y plane invalid ptr");
      return false;
    }
    if (record.uv_plane == 0) {
      VARKON_LOG(kLogError, "memory obj is NV12, but UV plane invalid ptr");
      return false;
    }
  }
  return true;
}

}  // namespace varkon
