/*
 * Keeps the whole state of a one-time initialisation, and its resulting context, in the single
 * word of an INIT_ONCE. A caller that finds the word zero claims the attempt; others sleep until
 * InitOnceComplete stores the context or zero again, and then look anew. Changes to the word are
 * made under one mutex, while a finished object is read without it.
 */
#include "platform/synch/init_once.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

// The word holds 0 before initialisation, kPending while an attempt runs, and the
// context with kDone in its reserved bits afterwards.
constexpr uintptr_t kStateMask = (uintptr_t{1} << INIT_ONCE_CTX_RESERVED_BITS) - 1;
constexpr uintptr_t kPending = 1;
constexpr uintptr_t kDone = 2;

// Attempts are rare, so every INIT_ONCE of the process shares one wait.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& Ended() {
  static std::condition_variable ended;
  return ended;
}

uintptr_t Load(INIT_ONCE& once) {
  return reinterpret_cast<uintptr_t>(
      std::atomic_ref<PVOID>(once.Ptr).load(std::memory_order_acquire));
}
void Store(INIT_ONCE& once, uintptr_t value) {
  std::atomic_ref<PVOID>(once.Ptr).store(reinterpret_cast<PVOID>(value), std::memory_order_release);
}

BOOL Done(uintptr_t word, PBOOL pending, LPVOID* context) {
  *pending = FALSE;
  if (context != nullptr) *context = reinterpret_cast<LPVOID>(word & ~kStateMask);
  return TRUE;
}

}  // namespace

BOOL InitOnceBeginInitialize(LPINIT_ONCE init_once, DWORD flags, PBOOL pending, LPVOID* context) {
  if (init_once == nullptr || pending == nullptr || flags != 0) return FALSE;
  uintptr_t word = Load(*init_once);
  // The acquire load pairs with the release in Store, so a caller leaving here sees everything the
  // initialiser wrote.
  if ((word & kStateMask) == kDone) return Done(word, pending, context);
  std::unique_lock lock(Mutex());
  for (;;) {
    word = Load(*init_once);
    if ((word & kStateMask) == kDone) return Done(word, pending, context);
    if (word == 0) {
      Store(*init_once, kPending);
      *pending = TRUE;
      return TRUE;
    }
    // A wake-up may concern another INIT_ONCE, or a failed attempt already claimed by another
    // waiter, hence the loop.
    Ended().wait(lock);
  }
}

BOOL InitOnceComplete(LPINIT_ONCE init_once, DWORD flags, LPVOID context) {
  if (init_once == nullptr || (flags & ~INIT_ONCE_INIT_FAILED) != 0) return FALSE;
  const bool failed = (flags & INIT_ONCE_INIT_FAILED) != 0;
  const auto bits = reinterpret_cast<uintptr_t>(context);
  // With two reserved bits the mask is 3, so a context of 0x1000 is stored as 0x1002.
  if (failed ? bits != 0 : (bits & kStateMask) != 0) return FALSE;
  std::lock_guard lock(Mutex());
  if (Load(*init_once) != kPending) return FALSE;
  Store(*init_once, failed ? 0 : bits | kDone);
  Ended().notify_all();
  return TRUE;
}
