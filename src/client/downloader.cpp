#include "client/downloader.hpp"

#include <array>
#include <ctime>
#include <optional>
#include <system_error>

#include "client/manifest_paths.hpp"
#include "client/verifier.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"
#include "platform/file.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

// "%Y-%m-%d_%H-%M-%S" in the computer's time zone. Commands run one at a time, so the
// shared buffer of std::localtime is not raced.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  std::array<char, 32> text{};
  const std::size_t length = local != nullptr ? std::strftime(text.data(), text.size(), "%Y-%m-%d_%H-%M-%S", local) : 0;
  return std::string(text.data(), length);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

Status create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

// Execute permission wherever there is read permission, as `chmod +x` would under a 022 umask.
Status add_execute_bits(const fs::path& path) {
  std::error_code ec;
  const fs::perms current = fs::status(path, ec).permissions();
  if (ec) return fail(os_error_text(ec));
  fs::perms add = fs::perms::none;
  if ((current & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((current & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((current & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(path, add, fs::perm_options::add, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

// Receives the body into the temporary file while hashing it.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (!kept_) {
      if (file_) (void)file_->close();
      if (created_) remove_quietly(path_);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  Status open() {
    auto file = platform::File::create_truncate(path_);
    if (!file) return fail(file.error());
    file_.emplace(std::move(*file));
    created_ = true;
    return {};
  }
  Status append(std::string_view chunk) {
    hash_.update(chunk);
    if (auto written = file_->write_all(chunk); !written) return written;
    // Large files reach the disk while the rest still arrives, instead of all at the final
    // flush before the rename.
    unflushed_ += chunk.size();
    if (unflushed_ >= kWritebackStep) {
      file_->start_writeback();
      unflushed_ = 0;
    }
    return {};
  }
  bool opened() const { return file_.has_value(); }
  std::string digest_hex() { return hash_.finish_hex(); }
  Status finish(bool executable) {
    if (executable) {
      if (auto made = add_execute_bits(path_); !made) return made;
    }
    if (auto synced = file_->sync(); !synced) return synced;
    return file_->close();
  }
  // From here on the file is left where it is, whatever happens.
  void keep() { kept_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<platform::File> file_;
  static constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;
  Sha256 hash_;
  std::size_t unflushed_ = 0;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

std::string part_file_name(std::string_view relative_path) {
  return sha256_hex(relative_path).substr(0, 16) + ".part";
}

std::string file_address(std::string_view patch_base_url, std::string_view relative_path) {
  while (!patch_base_url.empty() && patch_base_url.back() == '/') patch_base_url.remove_suffix(1);
  std::string address(patch_base_url);
  address += '/';
  for (const char c : relative_path) address += c == '\\' ? '/' : c;
  return address;
}

Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable) {
  return download_file(cfg, relative_path, expected_sha256, executable,
                       http::options_with_time_limit(http::kFileTimeLimit));
}

Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable,
                     const http::Options& file_options) {
  if (auto checked = check_manifest_path(relative_path); !checked) return checked;
  const fs::path client_dir = fs_path(cfg.client_dir);
  if (!attributes_readable(client_dir)) return fail(std::string(kClientDirMissing));
  auto target_text = join_client_path(cfg.client_dir, relative_path);
  if (!target_text) return fail(target_text.error());
  const fs::path target = fs_path(*target_text);

  const fs::path temp_folder = client_dir / kTempFolderName;
  if (auto made = create_folders(temp_folder); !made) return made;
  PartFile part(temp_folder / part_file_name(relative_path));

  http::Receiver receiver;
  receiver.on_head = [&](const http::ResponseHead&) -> Result<http::BodyAction> {
    // Whatever the status, the body is taken as the file; the digest decides.
    if (auto opened = part.open(); !opened) return fail(opened.error());
    return http::BodyAction::Read;
  };
  receiver.on_body = [&](std::string_view chunk) { return part.append(chunk); };
  if (auto got = http::get(file_address(cfg.patch_base_url, relative_path), file_options, receiver); !got) {
    return fail(got.error());
  }
  if (!part.opened()) {
    if (auto opened = part.open(); !opened) return opened;
  }

  if (!digest_matches(part.digest_hex(), expected_sha256)) return fail(std::string(kDigestMismatch));
  if (auto finished = part.finish(executable); !finished) return finished;
  part.keep();

  if (auto made = create_folders(target.parent_path()); !made) return made;
  if (attributes_readable(target)) {
    // The backup keeps the file's place in the client tree, joined the same way as the target.
    auto backup_text = join_client_path(
        path_text(client_dir / kBackupFolderName / local_stamp()), relative_path);
    if (!backup_text) return fail(backup_text.error());
    const fs::path backup = fs_path(*backup_text);
    if (auto made = create_folders(backup.parent_path()); !made) return made;
    std::error_code ec;
    // A folder cannot be copied as a file; say so in the system's words, as opening it would.
    if (fs::is_directory(target, ec)) return fail(os_error_text(std::errc::is_a_directory));
    // A FIFO, socket or device holds none of the player's bytes, and copying one could wait forever.
    if (fs::is_regular_file(target, ec)) NK_TRY(platform::copy_file_replacing(target, backup));
  }
  // The new content reached the disk before this rename, so after a crash the target holds
  // the old file or the new one. The folder is not flushed after every file: that would only
  // make the new name durable sooner, at the cost of a second disk flush per file.
  if (auto replaced = platform::replace_file(part.path(), target); !replaced) return replaced;
  return {};
}

}  // namespace nk
