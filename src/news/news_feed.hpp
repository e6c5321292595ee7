#pragma once
// Fetching the server's news for the home screen, and the last good copy kept for starts
// without a network.
//
// With pinned keys news.json is checked exactly as the manifest is (its `.sig` file, version and
// expiry, the version kept per address), and a picture is shown only when the signed file names
// its digest. A picture is shown only from the news file's own folder, only as PNG, JPEG or WebP
// by its bytes, and reaches the page as a data: address: the web view never loads a remote one.
#include <chrono>
#include <filesystem>
#include <string>

#include "client/manifest/manifest_signature.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"

namespace nk {

// News is a nicety: a server that does not answer quickly is not waited for.
inline constexpr std::chrono::milliseconds kNewsTimeLimit{10'000};
// The kept copy holds at most kMostNewsItems pictures as base64 beside the texts.
inline constexpr std::uint64_t kMostSavedNewsBytes = 6 * 1024 * 1024;

struct NewsSource {
  std::string news_url;
  ManifestTrust trust;
  // Where the last good copy is kept; empty: none is kept or read.
  std::filesystem::path saved_copy;
  platform::http::Options options = platform::http::options_with_time_limit(kNewsTimeLimit);
};

// {"items": [{"title","text","date", "link"?, "picture"? (a data: address)}], "saved": bool}.
// No news published (404, 410): no items, and the kept copy is dropped. The server out of
// reach or failing: the kept copy of this address, when there is one (`saved` true). A file
// that is too large, unsigned where keys are pinned, or not news fails with the reason; the
// page then shows its own slides.
Result<Json> load_news(const NewsSource& source);

// The launcher's source for a manifest address: news.json beside it, the pinned keys, and the
// kept copy in the state folder.
NewsSource launcher_news_source(const std::string& manifest_url);

}  // namespace nk
