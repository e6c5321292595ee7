#pragma once
// The operator's side of the server's news, for nk-manifest and nk-devserver: a news file checked
// by the launcher's own reader in its strict form, with every picture it names checked beside it
// and its digest written into the item, so that a signed file vouches for its pictures too.
#include <filesystem>
#include <map>
#include <string>

#include "core/result.hpp"

namespace nk::tools {

struct PreparedNews {
  std::string text;                               // the file with each picture's digest
  std::map<std::string, std::string> pictures;    // picture path -> its bytes
  std::size_t items = 0;
};

// Fails with the first fault: of the file (as "item 2: `link` is not an https address...") or
// of a picture (missing, over the size limit, not PNG, JPEG or WebP by its bytes).
Result<PreparedNews> prepare_news(const std::filesystem::path& news_file);

}  // namespace nk::tools
