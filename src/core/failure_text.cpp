/*
 * Rethrows the current exception to sort it by type; bad_alloc must be caught before its base,
 * std::exception.
 */
#include "core/failure_text.hpp"

#include <exception>
#include <new>

namespace nk {

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemory);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace nk
