// Short waits that look again for a while before they sleep.
//
// Waking a thread that sleeps on a lock or a condition variable is a system
// call for the waker, and on a busy machine it costs far more than the work
// either side hands over (tens of microseconds against a few).  Where the
// other side usually answers within microseconds, a thread that looks again
// for a while first is seldom asleep when it is needed, and nobody pays for
// a wake.  Every spin here is bounded in time, short (at most some tens of
// microseconds), and eases the processor between looks; after it the thread
// takes the ordinary blocking path.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace plat {

// A hint to the processor that this thread spins (it lets a sibling thread
// on the core run, and costs some tens of nanoseconds).
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Looks at ready() until it holds (true) or about `micros` microseconds
// have passed (false).
template <typename Ready>
bool SpinUntil(Ready ready, uint32_t micros) {
  if (ready()) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      SpinPause();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

// Takes the lock of a free unique_lock, trying for a few microseconds before
// it sleeps on it: the locks this is for are held for well under that, and
// a thread that sleeps on a lock must be woken by the one that releases it.
inline void LockSoon(std::unique_lock<std::mutex>& lock) {
  for (int tries = 0; tries < 64; ++tries) {
    if (lock.try_lock()) return;
    for (int i = 0; i < 4; ++i) SpinPause();
  }
  lock.lock();
}

}  // namespace plat
