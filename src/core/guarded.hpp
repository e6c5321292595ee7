#pragma once
// An exception that leaves a thread's body ends the whole process. The body of every worker
// thread runs through `guarded`, which turns such an exception into an ordinary failure with
// its text (kOutOfMemory for a failed allocation), for the thread to hand on as its outcome.
#include <type_traits>
#include <utility>

#include "core/failure_text.hpp"
#include "core/result.hpp"

namespace nk {

// `body()`'s answer, or a failure with the text of the exception it threw. A body that answers
// nothing gives a Status.
template <class Body>
auto guarded(Body&& body) noexcept {
  using Answer = std::invoke_result_t<Body&>;
  using Outcome = std::conditional_t<std::is_void_v<Answer>, Status, Answer>;
  try {
    if constexpr (std::is_void_v<Answer>) {
      body();
      return Outcome{};
    } else {
      return Outcome(body());
    }
  } catch (...) {
    return Outcome(fail(current_exception_text()));
  }
}

}  // namespace nk
