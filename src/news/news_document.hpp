#pragma once
// The server's news: `news.json` beside the manifest, a few short items that the home screen
// shows in its carousel. Text only: the page puts every text into text nodes, and a picture
// is a file from the news file's own folder, fetched by the back end and checked by its bytes.
//
//   {"version": N, "expires": "...",            (stamped when signed, as a manifest is)
//    "items": [{"title": "...", "text": "...", "date": "2027-01-10",
//               "link": "https://...",          (optional, https only)
//               "picture": "news/patch.png",    (optional, a path inside the news file's folder)
//               "pictureSha256": "..."}]}       (the picture's digest; nk-manifest news adds it)
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

inline constexpr std::size_t kNewsFileLimit = 64 * 1024;
inline constexpr std::size_t kMostNewsItems = 6;
// In characters (Unicode code points): what fits the carousel's caption.
inline constexpr std::size_t kNewsTitleLimit = 80;
inline constexpr std::size_t kNewsTextLimit = 280;
inline constexpr std::size_t kNewsLinkLimit = 2048;
inline constexpr std::size_t kNewsPicturePathLimit = 200;
inline constexpr std::size_t kNewsPictureLimit = 512 * 1024;

struct NewsItem {
  std::string title;
  std::string text;
  std::string date;  // "YYYY-MM-DD"
  std::optional<std::string> link;
  std::optional<std::string> picture;         // relative to the news file's folder
  std::optional<std::string> picture_sha256;  // lower-case hex
};

struct NewsDoc {
  std::vector<NewsItem> items;
};

// What each reader does with an item out of bounds.
enum class NewsReading {
  // The launcher: such an item is left out and the rest shown; beyond kMostNewsItems good items
  // the rest is left out too. Only a document that is not news at all fails.
  Lenient,
  // The operator's tool: the first fault anywhere fails, naming the item, so nothing the
  // launcher would leave out is published.
  Strict,
};

Result<NewsDoc> read_news(std::string_view body, NewsReading reading);

// The address of news.json beside the manifest: the manifest's folder, without its query.
std::string news_address(std::string_view manifest_url);

// A picture path's address beside the news file.
std::string news_picture_address(std::string_view news_url, std::string_view picture);

// "image/png", "image/jpeg" or "image/webp" from the file's first bytes; none for anything else.
std::optional<std::string_view> picture_media_type(std::string_view bytes);

}  // namespace nk
