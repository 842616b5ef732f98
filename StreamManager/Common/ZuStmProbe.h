// A test's view of the I/O thread's idle decisions. Unset in the engine, so the thread pays one
// relaxed load where it decides to look again for work instead of sleeping, and takes no lock.
#pragma once

#include <atomic>

class ZuStmProbe {
 public:
  enum Event {
    Event_IOThreadPoll,  // CZuIOThread's loop: one look again before sleeping
  };
  typedef void (*Hook)(Event in_eEvent);

  static void Set(Hook in_pfnHook) { s_pfnHook.store(in_pfnHook, std::memory_order_relaxed); }
  static void At(Event in_eEvent) {
    if (Hook pfn = s_pfnHook.load(std::memory_order_relaxed)) pfn(in_eEvent);
  }

 private:
  static inline std::atomic<Hook> s_pfnHook{nullptr};
};
