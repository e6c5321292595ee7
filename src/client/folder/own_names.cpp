/*
 * Hashes a relative path's text into a flat temporary file name of fixed length.
 */
#include "client/folder/own_names.hpp"

#include "platform/sha256.hpp"

namespace nk {

std::string part_file_name(std::string_view relative_path) {
  return platform::sha256_hex(relative_path).substr(0, 16) + ".part";
}

}  // namespace nk
