/*
 * Reads the news document into checked items and works out the addresses that belong to it.
 * read_news parses the JSON and passes each entry to read_item, which stops at the entry's first
 * fault; the reading mode then decides whether that fault skips the entry or fails the document.
 * The address and picture helpers are pure string functions and fetch nothing.
 */
#include "news/news_document.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text.hpp"

namespace nk {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as
// 0xC3 0xA9 counts once.
std::size_t characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Bytes from 0x80 up pass, or text beyond ASCII would be refused. Tabs and carriage returns are
// refused even where line breaks are allowed.
bool has_control(std::string_view text, bool line_breaks_allowed) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n' && line_breaks_allowed) continue;
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool is_date(std::string_view text) {
  // The exact length is checked first, so the indexing here and below stays in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < lengths[p]; ++i) {
      const char c = text[starts[p] + i];
      if (c < '0' || c > '9') return false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  // ok() knows month lengths and leap years: 2027-02-29 is refused, 2028-02-29 passes.
  const std::chrono::year_month_day day{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                                        std::chrono::day{static_cast<unsigned>(parts[2])}};
  return day.ok();
}

bool is_https_link(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  if (link.size() > kNewsLinkLimit || !link.starts_with(kScheme)) return false;
  const std::string_view rest = link.substr(kScheme.size());
  // Something must stand where the host belongs; three slashes in a row after the scheme's colon
  // are refused.
  if (rest.empty() || rest.front() == '/') return false;
  for (const char c : link) {
    const auto byte = static_cast<unsigned char>(c);
    // Browsers read a backslash in an https address as a slash, so it could end the host earlier
    // than the text suggests.
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return false;
  }
  return true;
}

bool is_picture_path(std::string_view path) {
  if (path.empty() || path.size() > kNewsPicturePathLimit) return false;
  std::size_t start = 0;
  // Takes one segment per round: "news/patch.png" gives "news", then "patch.png". The
  // empty-segment test refuses "/a", "a/" and "a//b", and the ".." test keeps the path from
  // climbing out of the folder. Neither '%' nor ':' is among the allowed characters, so an encoded
  // ".." or a scheme cannot get in either.
  while (true) {
    const auto end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
      if (!plain) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

Result<std::string> text_field(const Json& item, std::string_view key, std::size_t limit, bool line_breaks) {
  const auto found = item.find(key);
  if (found == item.end()) return fail(fmt::format("no `{}`", key));
  if (!found->is_string()) return fail(fmt::format("`{}`: {}", key, json_type_error(*found, "a string")));
  std::string value = found->get<std::string>();
  // Trimming serves this test only; the value is returned with its outer whitespace, which also
  // counts towards the limit.
  if (trim_unicode_whitespace(value).empty()) return fail(fmt::format("`{}` is empty", key));
  if (characters(value) > limit) return fail(fmt::format("`{}` longer than {} characters", key, limit));
  if (has_control(value, line_breaks)) return fail(fmt::format("`{}` holds control characters", key));
  return value;
}

Result<NewsItem> read_item(const Json& item) {
  if (!item.is_object()) return fail(json_type_error(item, "an object"));
  NewsItem news;
  auto title = text_field(item, "title", kNewsTitleLimit, false);
  if (!title) return fail(title.error());
  news.title = std::move(*title);
  auto text = text_field(item, "text", kNewsTextLimit, true);
  if (!text) return fail(text.error());
  news.text = std::move(*text);
  const auto date = item.find("date");
  if (date == item.end() || !date->is_string() || !is_date(date->get<std::string>())) {
    return fail("`date` is not a date YYYY-MM-DD");
  }
  news.date = date->get<std::string>();
  // An absent key leaves the optional field unset, but a key that is present with null or another
  // wrong type is a fault.
  if (const auto link = item.find("link"); link != item.end()) {
    if (!link->is_string() || !is_https_link(link->get<std::string>())) {
      return fail(fmt::format("`link` is not an https address of at most {} characters", kNewsLinkLimit));
    }
    news.link = link->get<std::string>();
  }
  if (const auto picture = item.find("picture"); picture != item.end()) {
    if (!picture->is_string() || !is_picture_path(picture->get<std::string>())) {
      return fail("`picture` is not a path inside the news file's folder (letters, digits, . _ - and /)");
    }
    news.picture = picture->get<std::string>();
  }
  if (const auto digest = item.find("pictureSha256"); digest != item.end()) {
    if (!digest->is_string() || digest->get<std::string>().size() != 64 || !is_lower_hex(digest->get<std::string>())) {
      return fail("`pictureSha256` is not 64 lower-case hexadecimal digits");
    }
    // A digest alone has nothing to vouch for. This test relies on `picture` having been read
    // above.
    if (!news.picture) return fail("`pictureSha256` without `picture`");
    news.picture_sha256 = digest->get<std::string>();
  }
  return news;
}

}  // namespace

Result<NewsDoc> read_news(std::string_view body, NewsReading reading) {
  // Checked before parsing, so an oversized body costs no parsing work.
  if (body.size() > kNewsFileLimit) return fail(fmt::format("news file larger than {} KiB", kNewsFileLimit / 1024));
  auto document = parse_json_strict(body);
  if (!document) return fail(fmt::format("not news: {}", document.error()));
  if (!document->is_object()) return fail("not news: the document is not an object");
  const auto items = document->find("items");
  if (items == document->end() || !items->is_array()) return fail("not news: no list `items`");
  NewsDoc news;
  std::size_t position = 0;
  for (const Json& item : *items) {
    // Refused entries are counted too, from 1, so a message names the entry's place in the file.
    ++position;
    auto read = read_item(item);
    if (!read) {
      if (reading == NewsReading::Strict) return fail(fmt::format("item {}: {}", position, read.error()));
      continue;
    }
    // Stands after read_item so that only good items use up the limit. With six kept, a faulty
    // seventh is skipped in a lenient reading and a good eighth ends the loop; a strict reading
    // fails at the seventh with that item's own fault.
    if (news.items.size() == kMostNewsItems) {
      if (reading == NewsReading::Strict) return fail(fmt::format("more than {} items", kMostNewsItems));
      break;
    }
    news.items.push_back(std::move(*read));
  }
  return news;
}

std::string news_address(std::string_view manifest_url) {
  // Query and fragment go first, since a slash inside them would mislead the rfind below:
  // "/a/manifest.json?v=b/c" must give "/a/news.json".
  const std::string_view base = manifest_url.substr(0, manifest_url.find_first_of("?#"));
  const auto scheme_end = base.find("://");
  // The search starts behind "://", or the scheme's own slashes would pass for the path. An
  // address that ends at its host gets "/news.json" appended.
  const auto path_start = base.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  if (path_start == std::string_view::npos) return std::string(base) + "/news.json";
  return std::string(base.substr(0, base.rfind('/') + 1)) + "news.json";
}

std::string news_picture_address(std::string_view news_url, std::string_view picture) {
  // The + 1 keeps the last slash. The address must have no slash in a query, which holds for what
  // news_address returns.
  return std::string(news_url.substr(0, news_url.rfind('/') + 1)) + std::string(picture);
}

std::optional<std::string_view> picture_media_type(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are not compared.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

}  // namespace nk
