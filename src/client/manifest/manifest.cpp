#include "client/manifest/manifest.hpp"

#include <fmt/format.h>

#include <functional>

#include "client/manifest/manifest_signature.hpp"
#include "core/http_status.hpp"

namespace nk {
namespace {

// Moves the text out of the document, which is read once and dropped.
Result<std::string> take_text(Json& value) {
  if (!value.is_string()) return fail(json_type_error(value, "a string"));
  return std::move(value.get_ref<std::string&>());
}

Result<std::optional<std::uint64_t>> read_size(const Json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>{};
  if (value.is_number_unsigned()) return std::optional<std::uint64_t>{value.get<std::uint64_t>()};
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(value.get<std::int64_t>())};
  }
  if (value.is_number_integer()) {
    return fail(fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
  }
  return fail(json_type_error(value, "u64"));
}

Result<ManifestFile> take_entry(Json& value) {
  ManifestFile entry;
  if (value.is_array()) {
    if (value.size() < 2) {
      return fail(fmt::format("invalid length {}, expected struct ManifestFile with 3 elements",
                              value.size()));
    }
    if (value.size() > 3) {
      return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    NK_TRY_VALUE(path, take_text(value[0]));
    NK_TRY_VALUE(sha256, take_text(value[1]));
    entry.path = std::move(path);
    entry.sha256 = std::move(sha256);
    if (value.size() == 3) {
      NK_TRY_VALUE(size, read_size(value[2]));
      entry.size = size;
    }
    return entry;
  }
  if (!value.is_object()) return fail(json_type_error(value, "struct ManifestFile"));

  const auto path = value.find("path");
  const auto sha256 = value.find("sha256");
  if (path == value.end()) return fail("missing field `path`");
  if (sha256 == value.end()) return fail("missing field `sha256`");
  NK_TRY_VALUE(path_text, take_text(*path));
  NK_TRY_VALUE(sha_text, take_text(*sha256));
  entry.path = std::move(path_text);
  entry.sha256 = std::move(sha_text);
  if (const auto size = value.find("size"); size != value.end()) {
    NK_TRY_VALUE(read, read_size(*size));
    entry.size = read;
  }
  // An optional extension: any value but a boolean is ignored like an unknown key, so a
  // server's variation of it never makes the whole manifest unreadable.
  if (const auto executable = value.find("executable"); executable != value.end()) {
    if (executable->is_boolean()) entry.executable = executable->get<bool>();
  }
  if (const auto chunks = value.find("chunks"); chunks != value.end() && chunks->is_string()) {
    entry.chunks = std::make_shared<const std::string>(std::move(chunks->get_ref<std::string&>()));
  }
  return entry;
}

// Each element is emptied once read, so a large manifest is not held twice, as a document
// and as entries, at any moment.
Result<ManifestDoc> take_files(Json& list) {
  if (!list.is_array()) return fail(json_type_error(list, "a sequence"));
  ManifestDoc manifest;
  manifest.files.reserve(list.size());
  for (Json& value : list) {
    NK_TRY_VALUE(entry, take_entry(value));
    manifest.files.push_back(std::move(entry));
    value = nullptr;
  }
  return manifest;
}

// What the readers above look at; everything else in the text is checked and dropped.
const JsonShape kEntryShape{{{"path", nullptr}, {"sha256", nullptr}, {"size", nullptr}, {"executable", nullptr}, {"chunks", nullptr}},
                            nullptr};
const JsonShape kListShape{{}, &kEntryShape, true};
constexpr std::string_view kCheckSpreadKey = "checkSpreadSeconds";
const JsonShape kDocumentShape{{{"files", &kListShape}, {kCheckSpreadKey, nullptr}}, &kListShape};

std::uint32_t read_check_spread(const Json& document) {
  const auto spread = document.find(kCheckSpreadKey);
  if (spread == document.end() || !spread->is_number_unsigned()) return 0;
  const auto seconds = spread->get<std::uint64_t>();
  return seconds <= kMostCheckSpreadSeconds ? static_cast<std::uint32_t>(seconds) : 0;
}

Result<ManifestDoc> take_manifest(Json& document) {
  if (document.is_array()) {
    if (document.empty()) return ManifestDoc{};
    if (document.size() > 1) {
      return fail(fmt::format("invalid length {}, expected fewer elements in array", document.size()));
    }
    return take_files(document[0]);
  }
  if (!document.is_object()) return fail(json_type_error(document, "struct ManifestDoc"));
  const std::uint32_t spread = read_check_spread(document);
  const auto files = document.find("files");
  ManifestDoc manifest;
  if (files != document.end()) {
    auto taken = take_files(*files);
    if (!taken) return fail(taken.error());
    manifest = std::move(*taken);
  }
  manifest.check_spread_seconds = spread;
  return manifest;
}

}  // namespace

Result<ManifestDoc> manifest_from_json(const Json& document) {
  Json copy = document;
  return take_manifest(copy);
}

namespace {

// Entries are read one by one as the text is, and handed to `take` as they come, so a manifest
// of many files is never held as a document and as entries at once. What fails first in the
// text decides, as it would if the whole document were read first: its syntax, then its frame,
// then the earliest bad entry. Answers the frame: the document without its entries.
Result<ManifestDoc> read_entries(std::string_view body, const std::function<void(ManifestFile&&)>& take) {
  std::optional<std::string> entry_failure;
  auto document = parse_json_strict(body, kDocumentShape, [&](Json& item) {
    if (entry_failure) return;
    auto entry = take_entry(item);
    if (!entry) {
      entry_failure = std::move(entry.error());
      return;
    }
    take(std::move(*entry));
  });
  if (!document) return fail(document.error());
  // The frame with its lists, which stand empty now.
  auto frame = take_manifest(*document);
  if (!frame) return fail(frame.error());
  if (entry_failure) return fail(std::move(*entry_failure));
  return frame;
}

Json entry_json(ManifestFile&& entry, ManifestForm form) {
  Json item = Json::object();
  item["path"] = std::move(entry.path);
  item["sha256"] = entry.sha256.text();
  item["size"] = entry.size ? Json(*entry.size) : Json(nullptr);
  if (form == ManifestForm::Published && entry.executable) item["executable"] = true;
  if (form == ManifestForm::Published && entry.chunks) item["chunks"] = *entry.chunks;
  return item;
}

Json document_of(Json files) {
  Json document = Json::object();
  document["files"] = std::move(files);
  return document;
}

}  // namespace

Result<ManifestDoc> manifest_from_text(std::string_view body) {
  ManifestDoc manifest;
  auto frame = read_entries(body, [&](ManifestFile&& entry) { manifest.files.push_back(std::move(entry)); });
  if (!frame) return fail(frame.error());
  manifest.check_spread_seconds = frame->check_spread_seconds;
  // Grown by doubling: up to half of it would stand empty for the whole run.
  manifest.files.shrink_to_fit();
  return manifest;
}

Result<Json> manifest_reply_from_text(std::string_view body) {
  Json files = Json::array();
  auto frame = read_entries(body, [&](ManifestFile&& entry) {
    files.push_back(entry_json(std::move(entry), ManifestForm::Reply));
  });
  if (!frame) return fail(frame.error());
  return document_of(std::move(files));
}

Json to_json(const ManifestDoc& manifest, ManifestForm form) {
  Json files = Json::array();
  for (const ManifestFile& entry : manifest.files) files.push_back(entry_json(ManifestFile(entry), form));
  Json document = document_of(std::move(files));
  if (form == ManifestForm::Published && manifest.check_spread_seconds > 0) {
    document[kCheckSpreadKey] = manifest.check_spread_seconds;
  }
  return document;
}

Result<ManifestDoc> fetch_manifest(const std::string& manifest_url) {
  return fetch_manifest(manifest_url, platform::http::options_with_time_limit(platform::http::kManifestTimeLimit));
}

Result<ManifestDoc> fetch_manifest(const std::string& manifest_url, const platform::http::Options& options) {
  return fetch_manifest(manifest_url, options, launcher_manifest_trust());
}

Result<std::string> fetch_manifest_body(const std::string& manifest_url, const platform::http::Options& options) {
  NK_TRY_VALUE(document, platform::http::get_small_document(manifest_url, options, kManifestSizeLimit));
  if (document.too_large) return fail(std::string(kManifestTooLarge));
  if (document.status < 200 || document.status > 299) return fail("manifest " + status_text(document.status));
  return std::move(document.body);
}

namespace {

// The body of a manifest that its signature vouches for, when keys are pinned.
Result<std::string> fetch_trusted_body(const std::string& manifest_url, const platform::http::Options& options,
                                       const ManifestTrust& trust) {
  NK_TRY_VALUE(body, fetch_manifest_body(manifest_url, options));
  NK_TRY(authenticate_manifest(manifest_url, body, options, trust));
  return body;
}

}  // namespace

Result<ManifestDoc> fetch_manifest(const std::string& manifest_url, const platform::http::Options& options,
                                   const ManifestTrust& trust) {
  NK_TRY_VALUE(body, fetch_trusted_body(manifest_url, options, trust));
  auto manifest = manifest_from_text(body);
  if (!manifest) return fail(std::string(kUndecodableBody));
  return manifest;
}

Result<Json> fetch_manifest_reply(const std::string& manifest_url) {
  NK_TRY_VALUE(body, fetch_trusted_body(manifest_url, platform::http::options_with_time_limit(platform::http::kManifestTimeLimit),
                                        launcher_manifest_trust()));
  auto reply = manifest_reply_from_text(body);
  if (!reply) return fail(std::string(kUndecodableBody));
  return reply;
}

}  // namespace nk
