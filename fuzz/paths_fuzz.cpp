// The path rules on any client folder and path (the input's first line is the folder): a
// path that passes is joined below the folder with no component that climbs out of it, and
// the relative form of the joined path is the path's own plain components.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/folder/manifest_paths.hpp"
#include "fuzz_check.hpp"
#include "game/client_path_relative.hpp"

namespace {

// The path's components as the join keeps them, "/"-separated.
std::string plain_components(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view client_dir = newline == std::string_view::npos ? "/games/client" : input.substr(0, newline);
  const std::string_view path = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const std::string normalized = nk::normalize_manifest_path(path);
  NK_FUZZ_CHECK(normalized.size() == path.size());
  NK_FUZZ_CHECK(normalized.find('\\') == std::string::npos);

  const auto checked = nk::check_manifest_path(path);
  const auto joined = nk::join_client_path(client_dir, path);
  NK_FUZZ_CHECK(checked.has_value() == joined.has_value());
  if (!joined) {
    NK_FUZZ_CHECK(joined.error() == nk::kBadManifestPath);
    return 0;
  }
  NK_FUZZ_CHECK(path.find('\0') == std::string_view::npos);
  NK_FUZZ_CHECK(path.find("..") == std::string_view::npos);
  NK_FUZZ_CHECK(path.find(':') == std::string_view::npos);
  NK_FUZZ_CHECK(joined->starts_with(client_dir));
  const std::string components = plain_components(path);
  NK_FUZZ_CHECK(plain_components(std::string_view(*joined).substr(client_dir.size())) == components);
  // A folder that is a plain absolute path holds every path joined onto it.
  if (client_dir.starts_with('/') && client_dir.find_first_of(":\\") == std::string_view::npos &&
      client_dir.find("..") == std::string_view::npos) {
    const auto relative = nk::relative_to_client_dir(client_dir, *joined);
    NK_FUZZ_CHECK(relative.has_value());
    NK_FUZZ_CHECK(*relative == components);
  }
  return 0;
}
