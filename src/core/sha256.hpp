#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nk {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 (the system's implementation: OpenSSL EVP, which uses the CPU's SHA
// extensions where present; BCrypt on Windows).
class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  Sha256Digest finish();
  std::string finish_hex();

 private:
  // The system library's hashing state, defined by each implementation.
  struct Context;
  struct CtxDeleter {
    void operator()(Context* ctx) const;
  };
  std::unique_ptr<Context, CtxDeleter> ctx_;
};

// 64 lower-case hexadecimal digits, most significant nibble first.
std::string to_hex(const Sha256Digest& digest);
std::string sha256_hex(std::string_view data);

}  // namespace nk
