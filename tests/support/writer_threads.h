// The number of writer threads an extraction uses, set for one scope: the
// module reads GZ_FMT_THREADS at the start of each extraction.  What was
// set before is put back at the end of the scope.
#pragma once

#include <cstdlib>
#include <string>

class ScopedWriterThreads {
 public:
  explicit ScopedWriterThreads(const char* value) {
    const char* was = std::getenv("GZ_FMT_THREADS");
    had_ = was != nullptr;
    if (had_) saved_ = was;
    Set(value);
  }
  ~ScopedWriterThreads() { Set(had_ ? saved_.c_str() : nullptr); }
  ScopedWriterThreads(const ScopedWriterThreads&) = delete;
  ScopedWriterThreads& operator=(const ScopedWriterThreads&) = delete;

  // null: unset.
  static void Set(const char* value) {
#ifdef _WIN32
    _putenv_s("GZ_FMT_THREADS", value ? value : "");
#else
    if (value) {
      setenv("GZ_FMT_THREADS", value, 1);
    } else {
      unsetenv("GZ_FMT_THREADS");
    }
#endif
  }

 private:
  bool had_ = false;
  std::string saved_;
};
