#include "client/transfer/part_file.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "config/state_files.hpp"
#include "platform/files.hpp"
#include "core/json.hpp"
#include "platform/os_error.hpp"
#include "client/control/read_buffer.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

bool header_safe(std::string_view value) {
  return std::ranges::none_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::optional<PartRecord> read_record(const fs::path& path) {
  // What write_record writes is a few hundred bytes; the part is started afresh otherwise.
  auto text = read_state_file(path, 64 * 1024);
  if (!text || !*text) return std::nullopt;
  return part_record_from_text(**text);
}

Status write_record(const fs::path& path, const PartRecord& record) {
  // Not flushed: a torn record only means the next attempt starts over, and the digest
  // decides whatever happens.
  remove_quietly(path);
  NK_TRY_VALUE(file, platform::File::create_new(path));
  if (auto written = file.write_all(part_record_text(record)); !written) return written;
  return file.close();
}

}  // namespace

std::string part_record_text(const PartRecord& record) {
  Json j = Json::object();
  j["url"] = record.url;
  j["sha256"] = record.sha256;
  j["size"] = record.size ? Json(*record.size) : Json(nullptr);
  j["validator"] = record.validator;
  j["retries"] = record.retries;
  return dump_compact(j);
}

std::optional<PartRecord> part_record_from_text(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json || !json->is_object()) return std::nullopt;
  PartRecord record;
  const Json& j = *json;
  if (!j.contains("url") || !j["url"].is_string() || !j.contains("sha256") || !j["sha256"].is_string() ||
      !j.contains("validator") || !j["validator"].is_string()) {
    return std::nullopt;
  }
  record.url = j["url"].get<std::string>();
  record.sha256 = j["sha256"].get<std::string>();
  record.validator = j["validator"].get<std::string>();
  // It goes into a request header: a line break there would add headers of its own.
  if (!header_safe(record.validator)) return std::nullopt;
  if (j.contains("size") && j["size"].is_number_unsigned()) record.size = j["size"].get<std::uint64_t>();
  if (j.contains("retries") && j["retries"].is_number_integer()) record.retries = j["retries"].get<int>();
  return record;
}

Status add_execute_bits(const fs::path& path) {
  std::error_code ec;
  const fs::perms current = fs::status(path, ec).permissions();
  if (ec) return fail(platform::os_error_text(ec));
  fs::perms add = fs::perms::none;
  if ((current & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((current & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((current & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(path, add, fs::perm_options::add, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return {};
}

fs::path part_record_path(const fs::path& part) {
  fs::path record = part;
  record += ".meta";
  return record;
}

PartFile::PartFile(fs::path path, PartWriter& writer) : writer_(writer), body_(std::move(path)) {}

PartFile::~PartFile() {
  writer_.drain(body_);
  writer_.give_back(block_);
}

PartFile::Leftover PartFile::adopt(const PartRecord& expected) {
  discard_block();
  close_file();
  reset_body();
  record_ = expected;
  auto kind = platform::entry_kind(path());
  if (kind && *kind == platform::EntryKind::Absent) {
    // The usual case, once per file of a run: nothing to continue, nothing to remove first. A
    // record without its part is rewritten with the next validator or goes with the install.
    known_absent_ = true;
    return Leftover::None;
  }
  const auto found = read_record(part_record_path(path()));
  const bool matches = found && found->url == expected.url && found->sha256 == expected.sha256 &&
                       found->size == expected.size && !found->validator.empty();
  if (!matches || !kind || *kind != platform::EntryKind::Other) {
    discard();
    return Leftover::None;
  }
  // Read through the handle the transfer then appends to, so nothing put at the path meanwhile
  // receives the bytes; a part with a second name, or not the player's own, is not continued.
  auto file = platform::File::open_append(path());
  if (!file) {
    discard();
    return Leftover::None;
  }
  platform::Sha256 hash;
  std::uint64_t total = 0;
  const auto buffer = make_read_buffer();
  for (;;) {
    auto got = file->read(buffer.get(), kReadBufferSize);
    if (!got) {
      discard();
      return Leftover::None;
    }
    if (*got == 0) break;
    hash.update(buffer.get(), *got);
    total += *got;
  }
  if (total == 0 || (expected.size && total > *expected.size)) {
    discard();
    return Leftover::None;
  }
  record_.validator = found->validator;
  record_.retries = found->retries;
  adopted_.emplace(std::move(*file));
  body_.adopt(std::move(hash), total);
  bytes_ = total;
  return expected.size && total == *expected.size ? Leftover::Complete : Leftover::Partial;
}

void PartFile::close_file() {
  writer_.drain(body_);
  body_.close_file();
  adopted_.reset();
}

Status PartFile::start_fresh() {
  discard_block();
  close_file();
  if (!std::exchange(known_absent_, false)) remove_leftovers();
  reset_body();
  // The writer makes the file with the first block: making a file costs the transfer's thread
  // more than receiving a small one does.
  body_.create_on_first_write();
  return {};
}

Status PartFile::continue_existing() {
  writer_.drain(body_);
  if (body_.open()) return {};
  auto opened = adopted_ ? Result<platform::File>(std::move(*adopted_)) : platform::File::open_append(path());
  adopted_.reset();
  NK_TRY_VALUE(file, std::move(opened));
  NK_TRY_VALUE(size, file.size());
  if (size != bytes_) return start_fresh();
  body_.continue_in(std::move(file), bytes_);
  return {};
}

Status PartFile::set_validator(std::string validator, bool keep_record) {
  record_.validator = header_safe(validator) ? std::move(validator) : std::string();
  if (!keep_record || record_.validator.empty()) return {};
  return write_record(part_record_path(path()), record_);
}

Status PartFile::append(std::string_view chunk) {
  if (body_.failed()) {
    writer_.drain(body_);
    return fail(*body_.error());
  }
  while (!chunk.empty()) {
    if (block_ == nullptr) block_ = writer_.take();
    const std::size_t room = PartWriter::kBlockSize - block_->used;
    const std::size_t piece = std::min(room, chunk.size());
    std::memcpy(block_->data.get() + block_->used, chunk.data(), piece);
    block_->used += piece;
    bytes_ += piece;
    chunk.remove_prefix(piece);
    if (block_->used == PartWriter::kBlockSize) {
      writer_.hand_over(body_, block_);
      block_ = nullptr;
    }
  }
  return {};
}

void PartFile::close(std::uint64_t tag) {
  // The leftover's handle goes before the file is renamed into place.
  adopted_.reset();
  writer_.hand_over(body_, block_, true, tag);
  block_ = nullptr;
}

Result<platform::Sha256Digest> PartFile::digest() const { return body_.digest(); }

void PartFile::suspend() {
  // What arrived is kept: the next attempt continues after it.
  if (block_ != nullptr) {
    writer_.hand_over(body_, block_);
    block_ = nullptr;
  }
  close_file();
  if (body_.error()) {
    // The file on disk may lack a block in the middle: nothing in it is worth continuing.
    discard();
    return;
  }
  bytes_ = body_.written();
  if (!resumable()) discard();
}

void PartFile::discard() {
  discard_block();
  close_file();
  remove_leftovers();
  reset_body();
  known_absent_ = true;
}

void PartFile::remove_leftovers() {
  remove_quietly(path());
  remove_quietly(part_record_path(path()));
}

void PartFile::discard_block() {
  writer_.give_back(block_);
  block_ = nullptr;
}

void PartFile::reset_body() {
  body_.reset();
  bytes_ = 0;
}

}  // namespace nk
