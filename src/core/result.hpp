#pragma once
// A failure is one human-readable text that callers pass on unchanged, all the way to the page.
#include <expected>
#include <string>

namespace nk {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace nk
