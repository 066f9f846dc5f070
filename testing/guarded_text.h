// GuardedText: a copy of a text that ends right at an unreadable page, so that a read past
// its end faults, even inside libraries the sanitizers do not instrument.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace varkon::testing {

class GuardedText {
 public:
  explicit GuardedText(std::string_view text) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t readable = (text.size() + page - 1) / page * page;
    size_ = readable + page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    mprotect(base_ + readable, page, PROT_NONE);
    char* start = base_ + readable - text.size();
    if (!text.empty()) std::memcpy(start, text.data(), text.size());
    view_ = std::string_view(start, text.size());
  }
  ~GuardedText() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  std::string_view view() const { return view_; }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  std::string_view view_;
};

}  // namespace varkon::testing
