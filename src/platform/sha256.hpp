#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>


namespace nk::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256, on the system's fastest implementation (one per OS).
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  Sha256Digest finish();
  std::string finish_hex();

 private:
  // The digest library's running state, defined by each implementation.
  struct State;
  struct StateDeleter {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, StateDeleter> state_;
};

// 64 lower-case hexadecimal digits, most significant nibble first.
std::string to_hex(const Sha256Digest& digest);
// The digest that exactly 64 hexadecimal digits spell, in either case; none for any other text.
std::optional<Sha256Digest> digest_from_hex(std::string_view text);
std::string sha256_hex(std::string_view data);
Sha256Digest sha256_digest(std::string_view data);

}  // namespace nk::platform
