// Program: one GPU program registered in a kernel pool, built on first demand with the devices
// of its owner context.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "memory/device_type.h"
#include "program/source.h"

struct IUnknown;

namespace varkon {

class Context;

// Any thread may ask; builds are serialised per program, so a module is built once however many
// queries want it at the same time. Owns what it built (module or shader) and releases it when
// rebuilt or destroyed, which must happen while the owner's Level Zero context lives.
class Program {
 public:
  Program(Context* owner, std::string name, Source source, Json::Value flags);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& name() const { return name_; }
  const Source& source() const { return source_; }
  const std::shared_ptr<const Json::Value>& flags() const { return flags_; }

  // The source itself, for d3d12; −6 for a program that is not pre-compiled.
  StatusOr<const Source*> GetBytecode() const;
  // Builds the Direct3D 11 shader on every call; −4 "Can't find level-zero program" on failure.
  StatusOr<IUnknown*> GetShader();
  // The module, built on first use; −4 "Can't find level-zero program" on failure.
  StatusOr<ze_module_handle_t> GetModule();
  // Drops what was built.
  void release();

 private:
  Status buildProgramZe();
  Status buildProgramHlsl();
  void releaseLocked();

  Context* const owner_;
  const std::string name_;
  const Source source_;
  std::mutex mutex_;
  void* built_ = nullptr;
  DeviceType built_type_ = DeviceType::kNumberOfViewDefined;
  const std::shared_ptr<const Json::Value> flags_;
};

}  // namespace varkon
