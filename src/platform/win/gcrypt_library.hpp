#pragma once
// libgcrypt (linked statically), which the Windows build uses where the system's own library
// has nothing or is slow: Ed25519 and SHA-256.

namespace nk::platform::win {

// Sets the library up once per process before its first use; false when it cannot be used.
bool gcrypt_ready();

}  // namespace nk::platform::win
