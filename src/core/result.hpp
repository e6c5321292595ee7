#pragma once
// A failure is one human-readable text that callers pass on unchanged, all the way to the page.
#include <expected>
#include <string>
#include <string_view>

namespace nk {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}
inline std::unexpected<std::string> fail(std::string_view text) { return fail(std::string(text)); }
inline std::unexpected<std::string> fail(const char* text) { return fail(std::string(text)); }

// Ends the calling function with the failure of `expr` (a Status or Result), unchanged.
// GCC 12's std::expected has no and_then, so this keeps the unwrap pattern to one line.
#define NK_TRY(expr)                                                   \
  do {                                                                 \
    if (auto nk_try_result_ = (expr); !nk_try_result_)                 \
      return ::nk::fail(std::move(nk_try_result_).error());            \
  } while (false)

// Declares `name` holding the value of `expr` (a Result), or ends the calling function with
// its failure, unchanged: NK_TRY for a value the function goes on with.
#define NK_TRY_VALUE(name, expr)                                        \
  auto name##_result_ = (expr);                                         \
  if (!name##_result_) return ::nk::fail(std::move(name##_result_).error()); \
  auto name = std::move(*name##_result_)

}  // namespace nk
