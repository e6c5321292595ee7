/*
 * Fetches the news, authenticates it, reads it leniently and turns it into JSON for the page, with
 * each picture embedded as a data: address. The finished items are also written to a saved copy,
 * which stands in when the server cannot be reached or answers with an error status. The `saved`
 * flag in the result tells which of the two the page got. A file that arrives but fails
 * authentication or reading is an error and is not covered up by the copy.
 */
#include "news/news_feed.hpp"

#include <fmt/format.h>

#include "config/state_files.hpp"
#include "core/base64.hpp"
#include "core/http_status.hpp"
#include "news/news_document.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"

namespace nk {
namespace {

constexpr std::string_view kSavedFileName = "news.json";

std::string news_failure(std::string_view detail) { return fmt::format("news.json: {}", detail); }

// The picture as a data: address, or none when it cannot be shown (out of reach, too large,
// not an image by its bytes, not the bytes the signed file names).
std::optional<std::string> picture_data(const NewsSource& source, const NewsItem& item) {
  if (!item.picture) return std::nullopt;
  // A signed file vouches for a picture only through its digest.
  if (!source.trust.keys.empty() && !item.picture_sha256) return std::nullopt;
  auto fetched = platform::http::get_small_document(news_picture_address(source.news_url, *item.picture), source.options,
                                          kNewsPictureLimit);
  if (!fetched || fetched->too_large || fetched->status < 200 || fetched->status > 299) return std::nullopt;
  // The digest is compared over the bytes as fetched, before their type is looked at.
  if (item.picture_sha256 && platform::sha256_hex(fetched->body) != *item.picture_sha256) return std::nullopt;
  // The type comes from the bytes themselves; the server's Content-Type plays no part.
  const auto type = picture_media_type(fetched->body);
  if (!type) return std::nullopt;
  return fmt::format("data:{};base64,{}", *type, base64_encode(fetched->body));
}

Json item_json(const NewsSource& source, const NewsItem& item) {
  Json shown = Json::object();
  shown["title"] = item.title;
  shown["text"] = item.text;
  shown["date"] = item.date;
  if (item.link) shown["link"] = *item.link;
  // A picture that fails costs the item only its `picture` key; the texts are still shown.
  if (auto picture = picture_data(source, item)) shown["picture"] = std::move(*picture);
  return shown;
}

// The kept copy's items when it was kept for this address.
std::optional<Json> saved_items(const NewsSource& source) {
  if (source.saved_copy.empty()) return std::nullopt;
  const auto text = read_state_file_or_set_aside(source.saved_copy, kMostSavedNewsBytes);
  if (!text) return std::nullopt;
  auto saved = parse_json_strict(*text);
  // The stored address must match, or news kept for another manifest address would be shown for
  // this one.
  if (!saved || !saved->is_object() || !saved->contains("url") || !saved->contains("items") ||
      (*saved)["url"] != source.news_url || !(*saved)["items"].is_array()) {
    return std::nullopt;
  }
  return (*saved)["items"];
}

// The failure is reported only when no usable copy exists; otherwise the caller sees success with
// `saved` true.
Result<Json> saved_or(const NewsSource& source, std::string failure) {
  if (auto items = saved_items(source)) return Json{{"items", std::move(*items)}, {"saved", true}};
  return fail(news_failure(failure));
}

}  // namespace

Result<Json> load_news(const NewsSource& source) {
  auto fetched = platform::http::get_small_document(source.news_url, source.options, kNewsFileLimit);
  if (!fetched) return saved_or(source, fetched.error());
  // Both statuses mean that there is no news, which is a success with an empty list. The copy is
  // removed so that a later offline start does not bring withdrawn items back; a failed removal is
  // ignored.
  if (fetched->status == 404 || fetched->status == 410) {
    if (!source.saved_copy.empty()) {
      std::error_code ec;
      std::filesystem::remove(source.saved_copy, ec);
    }
    return Json{{"items", Json::array()}, {"saved", false}};
  }
  // Tested before the status, so an oversized answer fails here even when it carries an error
  // status.
  if (fetched->too_large) return fail(news_failure(fmt::format("larger than {} KiB", kNewsFileLimit / 1024)));
  if (fetched->status < 200 || fetched->status > 299) return saved_or(source, status_text(fetched->status));

  // Must come before read_news and the saving below, so that only an authenticated body is shown
  // or kept.
  if (auto trusted = authenticate_manifest(source.news_url, fetched->body, source.options, source.trust); !trusted) {
    return fail(news_failure(trusted.error()));
  }
  auto news = read_news(fetched->body, NewsReading::Lenient);
  if (!news) return fail(news_failure(news.error()));

  Json items = Json::array();
  // Pictures are fetched here one after another, so the call lasts until the last one is done.
  for (const NewsItem& item : news->items) items.push_back(item_json(source, item));
  // The copy holds the items with their pictures embedded, so showing it needs no further
  // requests.
  if (!source.saved_copy.empty()) {
    // A copy that cannot be kept costs only the next offline start its news.
    (void)platform::write_file_atomically(source.saved_copy, dump_compact(Json{{"url", source.news_url}, {"items", items}}));
  }
  return Json{{"items", std::move(items)}, {"saved", false}};
}

NewsSource launcher_news_source(const std::string& manifest_url) {
  NewsSource source;
  source.news_url = news_address(manifest_url);
  source.trust = launcher_manifest_trust();
  // Both the result and the optional inside it must hold a value. Otherwise saved_copy stays
  // empty, and reading, writing and removing the copy are all skipped.
  if (auto folder = state_subfolder("news"); folder && *folder) source.saved_copy = **folder / kSavedFileName;
  return source;
}

}  // namespace nk
