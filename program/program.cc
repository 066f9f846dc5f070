/*
 * Builds a program's source into a Level Zero module on demand and keeps the handle in `built_`,
 * while `built_type_` tells what the handle is and so how to free it. GetShader, GetModule and
 * release take `mutex_` and then run the private builders and releaseLocked, which expect it to be
 * held. Both builders drop the previous result first, so a failed build leaves nothing stored.
 */
#include "program/program.h"

#include <fmt/format.h>

#include <utility>

#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "platform/com/unknwn.h"
#include "program/profile_scope.h"
#include "program/module_build_log.h"

namespace varkon {

Program::Program(Context* owner, std::string name, Source source, Json::Value flags)
    : owner_(owner),
      name_(std::move(name)),
      source_(std::move(source)),
      flags_(std::make_shared<const Json::Value>(std::move(flags))) {}

Program::~Program() { release(); }

StatusOr<const Source*> Program::GetBytecode() const {
  if (source_.kind == SourceKind::kSource) {
    return MakeStatus<StatusCode::kUnsupported>("Source is not pre-compiled bytecode.");
  }
  return &source_;
}

StatusOr<IUnknown*> Program::GetShader() {
  std::lock_guard lock(mutex_);
  // The builder drops whatever is held, a module included, so a handle from an earlier GetModule
  // does not outlive this call.
  if (!buildProgramHlsl().ok()) {
    return MakeStatus<StatusCode::kObjectNotFound>("Can't find level-zero program");
  }
  return static_cast<IUnknown*>(built_);
}

StatusOr<ze_module_handle_t> Program::GetModule() {
  std::lock_guard lock(mutex_);
  // The tag decides whether a module is kept. A failed build leaves it at kNumberOfViewDefined, so
  // the next call tries again.
  if (built_type_ == DeviceType::kL0) return static_cast<ze_module_handle_t>(built_);
  if (!buildProgramZe().ok()) {
    return MakeStatus<StatusCode::kObjectNotFound>("Can't find level-zero program");
  }
  return static_cast<ze_module_handle_t>(built_);
}

void Program::release() {
  std::lock_guard lock(mutex_);
  releaseLocked();
}

void Program::releaseLocked() {
  if (built_type_ == DeviceType::kL0) {
    CheckZeResult(zeModuleDestroy(static_cast<ze_module_handle_t>(built_)));
  } else if (built_type_ == DeviceType::kD3d11) {
    static_cast<IUnknown*>(built_)->Release();
  }
  // Both fields are reset together, so a second release finds nothing to free.
  built_type_ = DeviceType::kNumberOfViewDefined;
  built_ = nullptr;
}

Status Program::buildProgramZe() {
  releaseLocked();
  const ProfileScope profile(fmt::format("ZeKernelBuilt_{}", name_));
  ze_module_format_t format;
  switch (source_.kind) {
    case SourceKind::kSpirV:
      format = ZE_MODULE_FORMAT_IL_SPIRV;
      break;
    case SourceKind::kNative:
      format = ZE_MODULE_FORMAT_NATIVE;
      break;
    default:
      return MakeStatus<StatusCode::kUnsupported>("Unsupported source type {}",
                                                  SourceKindName(source_.kind));
  }
  // The source kind is settled first, so an unsupported kind is refused without asking the owner
  // for a device.
  const StatusOr<DeviceHandle> device = owner_->GetDeviceHandle(DeviceType::kL0);
  if (!device.ok() || device->ze_context == nullptr || device->ze_device == nullptr) {
    return MakeStatus<StatusCode::kZeInternalError>("No level-zero device to build {} on", name_);
  }
  ze_module_desc_t desc = {};
  desc.stype = ZE_STRUCTURE_TYPE_MODULE_DESC;
  desc.format = format;
  desc.inputSize = source_.size;
  desc.pInputModule = source_.data;
  desc.pBuildFlags = source_.options.c_str();
  desc.pConstants = nullptr;
  // The driver's log is asked for with either kind, so that a refused build shows why.
  ze_module_handle_t module = nullptr;
  ze_module_build_log_handle_t log = nullptr;
  const ze_result_t result =
      zeModuleCreate(device->ze_context, device->ze_device, &desc, &module, &log);
  // CheckModuleRecompiled also writes the log at debug level, so it runs for failed native builds
  // too. SPIR-V is intermediate code that the driver compiles anyway, so it is not asked about.
  if (format == ZE_MODULE_FORMAT_NATIVE && CheckModuleRecompiled(log)) {
    VARKON_LOG(kLogTrace, "{} was recompiled!", name_);
  }
  if (result != ZE_RESULT_SUCCESS && ShouldLog(kLogError)) {
    LogFormatted(kLogError, {}, "Build log of {}:\n{}", name_, BuildLogText(log));
  }
  // The log is a handle of its own and must go before the early return below, or a refused build
  // would leak it.
  if (log != nullptr) zeModuleBuildLogDestroy(log);
  VARKON_RETURN_IF_ERROR(CheckZeResult(result));
  // Set only after success, so the tag never says kL0 for a module that was not created.
  built_ = module;
  built_type_ = DeviceType::kL0;
  return OkStatus();
}

Status Program::buildProgramHlsl() {
  releaseLocked();
  const ProfileScope profile(fmt::format("Hlsl5KernelBuilt_{}", name_));
  switch (source_.kind) {
    case SourceKind::kHlslVs:
    case SourceKind::kHlslPs:
    case SourceKind::kHlslCs:
      break;
    default:
      return MakeStatus<StatusCode::kUnsupported>("Unsupported source type {}",
                                                  SourceKindName(source_.kind));
  }
  // The Direct3D 11 stand-in of this platform creates no shaders.
  return MakeStatus<StatusCode::kNotImplemented>("Direct3D 11 shaders are not built here ({})",
                                                 name_);
}

}  // namespace varkon
