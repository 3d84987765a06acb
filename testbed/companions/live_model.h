// Companion interfaces whose members take no interface pointer cannot tell which model they
// belong to; their trampolines reach the one live model of their type instead, as the
// firmware's services reach the one live Firmware.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace testbed {

template <typename Model>
class LiveModel {
 public:
  LiveModel(const LiveModel &) = delete;
  LiveModel &operator=(const LiveModel &) = delete;

  static bool HasLive() { return live_ != nullptr; }

 protected:
  LiveModel() {
    if (live_) {
      std::fprintf(stderr, "testbed: only one companion model of a kind may be live at a time\n");
      std::abort();
    }
    live_ = static_cast<Model *>(this);
  }
  ~LiveModel() { live_ = nullptr; }

  static Model &Live() {
    if (!live_) {
      std::fprintf(stderr, "testbed: a companion was called after its model was destroyed\n");
      std::abort();
    }
    return *live_;
  }

 private:
  static inline Model *live_ = nullptr;
};

}  // namespace testbed
