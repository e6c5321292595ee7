#include "platform/win/gcrypt_library.hpp"

#include <gcrypt.h>

namespace nk::platform::win {

// The library has no locked memory on Windows, so the secure-memory pool (which would only
// warn) is switched off; secrets are wiped by their owners instead.
bool gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

}  // namespace nk::platform::win
