#pragma once
// The system's own lock and condition variable (SRW lock, CONDITION_VARIABLE) for the Windows
// back end's threads. mingw's std::mutex and std::condition_variable go through its pthreads
// layer, which makes semaphores and events of the kernel (a trip to the wineserver under Wine)
// for what these do in user space; a transfer hands its pieces over through them many times a
// second. Usable with std::unique_lock and std::lock_guard.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace nk::platform::win {

class SlimLock {
 public:
  SlimLock() = default;
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;

  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
  bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != FALSE; }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
 public:
  using Clock = std::chrono::steady_clock;

  SlimCondition() = default;
  SlimCondition(const SlimCondition&) = delete;
  SlimCondition& operator=(const SlimCondition&) = delete;

  void notify_all() { ::WakeAllConditionVariable(&condition_); }

  template <class Ready>
  void wait(std::unique_lock<SlimLock>& lock, Ready ready) {
    while (!ready()) ::SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
  }

  // Answers whether `ready` holds, at the latest at `until`.
  template <class Ready>
  bool wait_until(std::unique_lock<SlimLock>& lock, Clock::time_point until, Ready ready) {
    while (!ready()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return ready();
      const auto ms = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
      ::SleepConditionVariableSRW(&condition_, lock.mutex()->native(), ms, 0);
    }
    return true;
  }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace nk::platform::win
