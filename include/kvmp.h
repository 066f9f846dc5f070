/* The C interface of libkvmp.so: the records a host fills and the seventeen qorm_ functions.
 * The one header a host needs; valid C11 and C++. The records are laid out for 64-bit
 * targets with natural alignment; the sizes and offsets below are fixed. */
#ifndef VARKON_INCLUDE_KVMP_H_
#define VARKON_INCLUDE_KVMP_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QORM_EXTERN_C extern "C"
#define QORM_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#include <stdbool.h>
#define QORM_EXTERN_C
#define QORM_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#if defined(__GNUC__)
#define QORM_API QORM_EXTERN_C __attribute__((visibility("default")))
#else
#define QORM_API QORM_EXTERN_C
#endif

/* QormSessionDesc.device_kind: what `device` points to; any other value: no device. */
enum { QORM_DEVICE_D3D11 = 1, QORM_DEVICE_D3D12 = 2 };
/* QormData.memory_kind: what `data` points to; 0 and any other value: host memory. */
enum { QORM_MEMORY_D3D11_RESOURCE = 1, QORM_MEMORY_D3D12_RESOURCE = 2, QORM_MEMORY_D3D12_HEAP = 3 };
/* QormData.format values with a fixed meaning. */
enum { QORM_FORMAT_NV12 = 0, QORM_FORMAT_UINT16 = 1 };

/* Given to qorm_create_session and copied; nothing of it is kept by pointer. */
typedef struct QormSessionDesc {
  uint8_t run_flag;              /* first byte of every frame's run configuration */
  uint8_t wait_for_init;         /* non-zero: the first execute waits for initialisation */
  uint8_t mode_flag;             /* non-zero: run mode 0, zero: run mode 2 */
  uint8_t reserved;              /* not read */
  uint32_t kernel_build_threads; /* most threads building GPU programs */
  void* device;                  /* ID3D11Device or ID3D12Device, or null */
  uint32_t device_kind;          /* QORM_DEVICE_* */
  uint32_t padding;
} QormSessionDesc;

/* One element of a list of memory or values bound to graph ports.
 * Frame memory is bound without a copy: the library reads and writes the block a record
 * names (host memory, or a Direct3D resource or heap) from the qorm_execute or qorm_set_data
 * that binds it until the next call that binds other memory to the same port, and
 * qorm_get_data of that port reads it. Keep each block alive and unmoved until then (or until
 * the feature is closed); once a call has bound new blocks, the old ones are never touched
 * again. An output record must describe the frame the feature writes (width, height and
 * format): one of another shape fails the call, naming both, and its memory is left as it
 * was. */
typedef struct QormData {
  const char* port;     /* graph port name; null: the first frame port (execute only) */
  const char* feature;  /* null: every feature of the session (execute only) */
  void* data;           /* host address or Direct3D resource or heap, see memory_kind */
  uint64_t size;        /* bytes */
  uint64_t width;       /* pixels, 0: not given */
  uint64_t height;      /* rows, 0: not given */
  uint64_t pitch;       /* bytes per row, 0: not given */
  uint32_t format;      /* QORM_FORMAT_* */
  uint32_t memory_kind; /* QORM_MEMORY_* */
  struct QormData* next;
} QormData;

/* One element of a list of bridges: feature_a's output port_a feeds feature_b's port_b. */
typedef struct QormPortLink {
  struct QormPortLink* next;
  const char* feature_a;
  const char* port_a;
  const char* feature_b;
  const char* port_b;
} QormPortLink;

QORM_STATIC_ASSERT(sizeof(void*) == 8, "the records are laid out for 64-bit targets");
QORM_STATIC_ASSERT(sizeof(QormSessionDesc) == 24, "QormSessionDesc size");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, run_flag) == 0, "QormSessionDesc.run_flag");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, wait_for_init) == 1, "QormSessionDesc.wait_for_init");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, mode_flag) == 2, "QormSessionDesc.mode_flag");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, reserved) == 3, "QormSessionDesc.reserved");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, kernel_build_threads) == 4,
                   "QormSessionDesc.kernel_build_threads");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, device) == 8, "QormSessionDesc.device");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, device_kind) == 16, "QormSessionDesc.device_kind");
QORM_STATIC_ASSERT(offsetof(QormSessionDesc, padding) == 20, "QormSessionDesc.padding");

QORM_STATIC_ASSERT(sizeof(QormData) == 72, "QormData size");
QORM_STATIC_ASSERT(offsetof(QormData, port) == 0, "QormData.port");
QORM_STATIC_ASSERT(offsetof(QormData, feature) == 8, "QormData.feature");
QORM_STATIC_ASSERT(offsetof(QormData, data) == 16, "QormData.data");
QORM_STATIC_ASSERT(offsetof(QormData, size) == 24, "QormData.size");
QORM_STATIC_ASSERT(offsetof(QormData, width) == 32, "QormData.width");
QORM_STATIC_ASSERT(offsetof(QormData, height) == 40, "QormData.height");
QORM_STATIC_ASSERT(offsetof(QormData, pitch) == 48, "QormData.pitch");
QORM_STATIC_ASSERT(offsetof(QormData, format) == 56, "QormData.format");
QORM_STATIC_ASSERT(offsetof(QormData, memory_kind) == 60, "QormData.memory_kind");
QORM_STATIC_ASSERT(offsetof(QormData, next) == 64, "QormData.next");

QORM_STATIC_ASSERT(sizeof(QormPortLink) == 40, "QormPortLink size");
QORM_STATIC_ASSERT(offsetof(QormPortLink, next) == 0, "QormPortLink.next");
QORM_STATIC_ASSERT(offsetof(QormPortLink, feature_a) == 8, "QormPortLink.feature_a");
QORM_STATIC_ASSERT(offsetof(QormPortLink, port_a) == 16, "QormPortLink.port_a");
QORM_STATIC_ASSERT(offsetof(QormPortLink, feature_b) == 24, "QormPortLink.feature_b");
QORM_STATIC_ASSERT(offsetof(QormPortLink, port_b) == 32, "QormPortLink.port_b");

/* Does nothing; need not be called. */
QORM_API void qorm_startup(void);
/* Detaches what still runs and destroys every other session and context. */
QORM_API void qorm_shutdown(void);
/* 0 trace .. 4 error; values outside are clamped. */
QORM_API void qorm_set_loglevel(int32_t level);
/* Each pointer may be null. */
QORM_API void qorm_query_version(uint32_t* major, uint32_t* minor, uint32_t* build);
/* The database's feature names, each followed by ",", without a NUL. `size` holds the
 * buffer's capacity on entry and the text's length on return; a null buffer asks for the
 * length only. */
QORM_API void qorm_query_features(char* buffer, uint64_t* size);
/* A fixed table of the known feature names; null beyond its end. */
QORM_API const char* qorm_get_feature_name(uint32_t index);
QORM_API void qorm_create_session(uint32_t uid, const char* feature, const QormSessionDesc* desc);
QORM_API void qorm_close_session(uint32_t uid, const char* feature);
QORM_API void qorm_clear_session(uint32_t uid, const char* feature);
QORM_API void qorm_pause_feature(uint32_t uid, const char* feature);
QORM_API void qorm_resume_feature(uint32_t uid, const char* feature);
/* At most ten links per call; `links` may be null. */
QORM_API void qorm_join_session(uint32_t uid, const QormPortLink* links);
QORM_API void qorm_disjoin_session(uint32_t uid, const QormPortLink* links);
/* Runs one frame of every feature of the session; true only when every feature that is
 * neither paused nor shut down ran its frame and its output records received it. */
QORM_API bool qorm_execute(uint32_t uid, const QormData* inputs, const QormData* outputs);
/* Reads the named output port into the record's memory; `feature` and `port` are required. */
QORM_API void qorm_get_data(uint32_t uid, QormData* data);
QORM_API void qorm_set_data(uint32_t uid, const QormData* data);
/* 0 loaded (also: unknown), 1 initialising, 2 opened, 3 shut down, 4 error (also: a graph
 * that does not load; such a feature never runs). */
QORM_API uint32_t qorm_get_status(uint32_t uid, const char* feature);

#endif /* VARKON_INCLUDE_KVMP_H_ */
