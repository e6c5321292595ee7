/*
 * Reads a news file, loads the pictures its items name from paths relative to that file, and
 * writes their digests into the JSON. The result holds the new text together with the picture
 * bytes that were hashed, so both can be served without reading the disk again.
 */
#include "news_publisher.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "news/news_document.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"

namespace nk::tools {

Result<PreparedNews> prepare_news(const std::filesystem::path& news_file) {
  auto text = platform::read_whole_file(news_file);
  if (!text) return fail(fmt::format("{}: {}", platform::path_text(news_file), text.error()));
  auto news = read_news(*text, NewsReading::Strict);
  if (!news) return fail(fmt::format("{}: {}", platform::path_text(news_file), news.error()));

  PreparedNews prepared;
  prepared.items = news->items.size();
  auto document = parse_json_strict(*text).value();
  // The raw items are edited by the index of the parsed ones, which relies on read_news keeping
  // one item per array element, in order.
  Json& items = document["items"];
  for (std::size_t i = 0; i < news->items.size(); ++i) {
    const NewsItem& item = news->items[i];
    if (!item.picture) continue;
    const auto file = news_file.parent_path() / platform::fs_path(*item.picture);
    auto bytes = platform::read_whole_file(file);
    if (!bytes) return fail(fmt::format("item {}: picture {}: {}", i + 1, platform::path_text(file), bytes.error()));
    if (bytes->size() > kNewsPictureLimit) {
      return fail(fmt::format("item {}: picture {} is larger than {} KiB", i + 1, platform::path_text(file), kNewsPictureLimit / 1024));
    }
    if (!picture_media_type(*bytes)) {
      return fail(fmt::format("item {}: picture {} is not PNG, JPEG or WebP", i + 1, platform::path_text(file)));
    }
    // Hashed before the move below empties the buffer. A picture named by two items is read twice
    // and stored once.
    items[i]["pictureSha256"] = platform::sha256_hex(*bytes);
    prepared.pictures[*item.picture] = std::move(*bytes);
  }
  prepared.text = dump_compact(document) + "\n";
  // The digests make the file longer: what is published must still be within the bounds.
  if (auto published = read_news(prepared.text, NewsReading::Strict); !published) {
    return fail(fmt::format("{}: {}", platform::path_text(news_file), published.error()));
  }
  return prepared;
}

}  // namespace nk::tools
