#pragma once
// The temporary file of one transfer in `.tmp_download`, hashed as it grows, and the small
// record beside it that lets a later attempt (or a later run) continue it safely: the address,
// the expected digest and size, and the server's validator (ETag or Last-Modified).
// The body is written and hashed by a PartWriter (its side of the file is a PartBody); every
// other call runs on the thread that drives the transfer and first waits for the writer to be
// done with this file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/transfer/part_body.hpp"
#include "client/transfer/part_writer.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"

namespace nk {

struct PartRecord {
  std::string url;
  std::string sha256;  // the manifest's text, unchanged
  std::optional<std::uint64_t> size;
  std::string validator;
  int retries = 0;
};

// The record's text as written beside a part, and read back: nothing for a text that is not a
// sound record (a validator with control characters, which would add request headers, is not).
std::string part_record_text(const PartRecord& record);
std::optional<PartRecord> part_record_from_text(std::string_view text);

// Execute permission wherever there is read permission, as `chmod +x` would under a 022 umask.
Status add_execute_bits(const std::filesystem::path& path);

// "<part name>.meta"
std::filesystem::path part_record_path(const std::filesystem::path& part);

class PartFile {
 public:
  enum class Leftover { None, Partial, Complete };

  PartFile(std::filesystem::path path, PartWriter& writer);
  ~PartFile();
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

  // A 200 answer: the file starts over, created exclusively (never through a link) by the
  // writer, whose failure to create it comes back as any failure to write does.
  Status start_fresh();
  // A 206 answer continuing at offset(): the bytes are appended.
  Status continue_existing();
  // Records the validator of the answer being received; the record is written only when it
  // is worth continuing later (`keep_record`).
  Status set_validator(std::string validator, bool keep_record);
  // Fails with the writer's failure (a full disk...) once there is one.
  Status append(std::string_view chunk);
  // Ends the body: the writer closes the file and computes the digest, then hands out `tag`
  // (PartWriter::take_closed); digest() answers from then on.
  void close(std::uint64_t tag);
  // The digest of everything in the closed file, or why it could not be written.
  Result<platform::Sha256Digest> digest() const;
  // Keeps the bytes and record for a later attempt; closes the file.
  void suspend();
  // Removes the file and its record.
  void discard();

  const std::filesystem::path& path() const { return body_.path(); }
  const PartRecord& record() const { return record_; }
  void set_record(PartRecord record) { record_ = std::move(record); }

 private:
  void close_file();  // after the writer is done with it
  void discard_block();
  void reset_body();
  void remove_leftovers();  // the part and its record

  PartWriter& writer_;
  // The writer's while it has tasks of this part queued, this object's after a drain.
  PartBody body_;
  PartRecord record_;
  std::uint64_t bytes_ = 0;             // handed to the writer
  PartWriter::Block* block_ = nullptr;  // being filled
  // Nothing of this part is on disk as far as this object knows: a fresh start need not remove
  // anything first (and does, should the creation say otherwise).
  bool known_absent_ = false;
  // The leftover that adopt() read, open still for continue_existing().
  std::optional<platform::File> adopted_;
};

}  // namespace nk
