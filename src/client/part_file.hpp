#pragma once
// The temporary file of one transfer in `.tmp_download`, hashed as it grows, and the small
// record beside it that lets a later attempt (or a later run) continue it safely: the address,
// the expected digest and size, and the server's validator (ETag or Last-Modified).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/sha256.hpp"
#include "platform/file.hpp"

namespace nk {

struct PartRecord {
  std::string url;
  std::string sha256;  // the manifest's text, unchanged
  std::optional<std::uint64_t> size;
  std::string validator;
  int retries = 0;
};

// Execute permission wherever there is read permission, as `chmod +x` would under a 022 umask.
Status add_execute_bits(const std::filesystem::path& path);

// "<part name>.meta"
std::filesystem::path part_record_path(const std::filesystem::path& part);

class PartFile {
 public:
  enum class Leftover { None, Partial, Complete };

  explicit PartFile(std::filesystem::path path);
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Takes over what an earlier attempt left when its record matches `expected` (same address,
  // digest and size, with a validator): its bytes are hashed and the transfer continues after
  // them. Anything else left there is removed. Complete: the bytes are all there already.
  Leftover adopt(const PartRecord& expected);
  // Bytes in the file that the next request continues after (0: a fresh start).
  std::uint64_t offset() const { return bytes_; }
  const std::string& validator() const { return record_.validator; }
  bool resumable() const { return bytes_ > 0 && !record_.validator.empty(); }

  // A 200 answer: the file starts over, created exclusively (never through a link).
  Status start_fresh();
  // A 206 answer continuing at offset(): the bytes are appended.
  Status continue_existing();
  // Records the validator of the answer being received; the record is written only when it
  // is worth continuing later (`keep_record`).
  Status set_validator(std::string validator, bool keep_record);
  Status append(std::string_view chunk);
  // Closes the file and answers the digest of everything in it.
  Result<std::string> finish();
  // Keeps the bytes and record for a later attempt; closes the file.
  void suspend();
  // Removes the file and its record.
  void discard();

  const std::filesystem::path& path() const { return path_; }
  const PartRecord& record() const { return record_; }
  void set_record(PartRecord record) { record_ = std::move(record); }

 private:
  std::filesystem::path path_;
  PartRecord record_;
  std::optional<platform::File> file_;
  std::optional<Sha256> hash_;
  std::uint64_t bytes_ = 0;
  std::uint64_t unflushed_ = 0;
};

}  // namespace nk
