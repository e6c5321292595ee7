#include "config/config_store.hpp"
#include "client/check/quick_check_memory.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

#include "client/folder/manifest_paths.hpp"
#include "config/state_files.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"
#include "platform/user_dirs.hpp"
#include "core/text.hpp"

namespace nk {
namespace {

// Line 1: the format; line 2: the folder; then one line per file; the last line counts the
// files and holds the SHA-256 of everything before it, so a torn or edited memory is ignored.
constexpr std::string_view kFormatLine = "nk-quick-check 1";

// A line holds a digest, six numbers and a key (a manifest path, which is never this long); a
// memory of a million files stays well below the cap. Anything larger is not one this launcher
// wrote.
constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::uint64_t kMostMemoryBytes = std::uint64_t{256} << 20;

// A time stamp within this much before the check may still be taken from a coarse clock that
// lags the precise one, so it counts as "in the same second" as well.
constexpr std::int64_t kClockSlackNs = 100'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t whole_second(std::int64_t ns) {
  return ns >= 0 ? ns / kNsPerSecond : -((-ns + kNsPerSecond - 1) / kNsPerSecond);
}

// Keys and folders may hold any byte but NUL; only the line break and the escape need escaping.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\') out += '\\';
    else if (text[i] == 'n') out += '\n';
    else return std::nullopt;
  }
  return out;
}

// Reads space-separated fields from the front of a line.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  template <class Number>
  bool number(Number& out) {
    const auto space = rest_.find(' ');
    if (space == std::string_view::npos) return false;
    const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + space, out);
    if (ec != std::errc() || end != rest_.data() + space) return false;
    rest_.remove_prefix(space + 1);
    return true;
  }
  bool word(std::string_view& out) {
    const auto space = rest_.find(' ');
    if (space == std::string_view::npos) return false;
    out = rest_.substr(0, space);
    rest_.remove_prefix(space + 1);
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && is_lower_hex(text);
}

std::string folder_line(const std::string& folder, const platform::FileStatus& status) {
  return "folder " + std::to_string(status.device) + " " + std::to_string(status.inode) + " " + escape(folder);
}

std::string file_line(std::string_view key, const RememberedFile& file) {
  const auto& s = file.status;
  return platform::to_hex(file.sha256) + " " + std::to_string(s.size) + " " + std::to_string(s.modified_ns) + " " +
         std::to_string(s.changed_ns) + " " + std::to_string(s.inode) + " " + std::to_string(s.device) +
         " " + std::to_string(file.checked_at_ns) + " " + escape(key);
}

std::optional<std::pair<std::string, RememberedFile>> parse_file_line(std::string_view line) {
  Fields fields(line);
  std::string_view digest;
  RememberedFile file;
  file.status.kind = platform::FileKind::Regular;
  if (!fields.word(digest) || !is_lower_hex_digest(digest)) return std::nullopt;
  if (!fields.number(file.status.size) || !fields.number(file.status.modified_ns) ||
      !fields.number(file.status.changed_ns) || !fields.number(file.status.inode) ||
      !fields.number(file.status.device) || !fields.number(file.checked_at_ns)) {
    return std::nullopt;
  }
  auto key = unescape(fields.rest());
  if (!key) return std::nullopt;
  file.sha256 = *platform::digest_from_hex(digest);
  return std::pair{std::move(*key), std::move(file)};
}

// Reads a memory line by line as the file goes by, so a memory of many files never stands
// whole as text beside what it says. Only the last line (the end line) has no line break; the
// digest covers every byte before it.
class MemoryReader {
 public:
  MemoryReader(std::string_view folder_line) : folder_line_(folder_line) {}

  // False when the memory is not to be trusted; why, when it is damaged rather than absent or
  // another folder's.
  bool read(const std::filesystem::path& file) {
    auto opened = open_state_file(file, kMostMemoryBytes);
    if (!opened) {
      damage_ = opened.error();
      return false;
    }
    if (!*opened) return false;
    platform::File& input = **opened;
    constexpr std::size_t kPiece = 64 * 1024;
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    std::string pending;
    std::uint64_t total = 0;
    for (;;) {
      auto got = input.read(piece.get(), kPiece);
      if (!got) return damaged(got.error());
      if (*got == 0) break;
      total += *got;
      if (total > kMostMemoryBytes) return damaged("grew past its cap while read");
      // Only the new bytes are searched for a line break: the partial line before them has none.
      std::size_t end = pending.size();
      pending.append(piece.get(), *got);
      std::size_t start = 0;
      for (end = pending.find('\n', end); end != std::string::npos; end = pending.find('\n', start)) {
        const std::string_view line(pending.data() + start, end - start);
        hash_.update(pending.data() + start, end - start + 1);
        if (!take_line(line)) return false;
        start = end + 1;
      }
      pending.erase(0, start);
      if (pending.size() > kLongestLine) return damaged("a line too long");
    }
    if (!take_end(pending)) return damaged("its end line does not match");
    return true;
  }

  // Set when the memory was read and is damaged (not when it is absent or another folder's).
  const std::optional<std::string>& damage() const { return damage_; }

  RememberedFiles& files() { return files_; }

 private:
  bool damaged(std::string why) {
    damage_ = std::move(why);
    return false;
  }

  bool take_line(std::string_view line) {
    const std::size_t number = lines_++;
    if (number == 0) return line == kFormatLine || damaged("not a quick-check memory");
    // Another folder's memory (the folder was made anew) is only out of date.
    if (number == 1) return line == folder_line_;
    auto parsed = parse_file_line(line);
    if (!parsed) return damaged("a line that cannot be read");
    files_.put(parsed->first, std::move(parsed->second));
    return true;
  }

  bool take_end(std::string_view line) {
    Fields end(line);
    std::string_view word;
    std::size_t count = 0;
    if (lines_ < 2 || !end.word(word) || word != "end" || !end.number(count) || count != lines_ - 2) return false;
    return hash_.finish_hex() == end.rest();
  }

  std::string folder_line_;
  std::optional<std::string> damage_;
  platform::Sha256 hash_;
  std::size_t lines_ = 0;
  RememberedFiles files_;
};

}  // namespace

const RememberedFile* RememberedFiles::find(std::string_view key) const {
  const auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

void RememberedFiles::put(std::string_view key, RememberedFile file) {
  if (const auto it = files_.find(key); it != files_.end()) {
    it->second = std::move(file);
    return;
  }
  files_.emplace(store(key), std::move(file));
}

std::size_t RememberedFiles::keep_only(const std::function<bool(std::string_view key)>& keep) {
  return std::erase_if(files_, [&](const auto& item) { return !keep(item.first); });
}

std::string_view RememberedFiles::store(std::string_view key) {
  constexpr std::size_t kBlock = 64 * 1024;
  if (key.size() > free_size_) {
    free_size_ = std::max(kBlock, key.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(free_size_));
    free_ = blocks_.back().get();
  }
  const std::string_view stored(free_, key.size());
  std::copy(key.begin(), key.end(), free_);
  free_ += key.size();
  free_size_ -= key.size();
  return stored;
}

namespace {

// The launcher hashed an installed file's bytes as it wrote them, so what it knows of the
// content holds from the file's last change on, not only from a later read. Where the time
// stamps show fractions of a second, a change after that moves them, and the record may be
// trusted at once: the check that follows an install then reads none of what it installed.
// Where they are whole seconds, a change later in the same second would go unseen, so the
// record keeps the clock's time and the next check reads the file once more. Stamps in the
// future or long past are not the install's own and change nothing either.
std::int64_t installed_checked_at(const platform::FileStatus& status, std::int64_t now) {
  const bool fine_stamps = status.modified_ns % kNsPerSecond != 0 || status.changed_ns % kNsPerSecond != 0;
  const std::int64_t latest = std::max(status.modified_ns, status.changed_ns);
  if (!fine_stamps || latest > now + kClockSlackNs || now - latest > kNsPerSecond + kClockSlackNs) return now;
  return std::max(now, (whole_second(latest) + 1) * kNsPerSecond + kClockSlackNs);
}

}  // namespace

bool may_trust(const RememberedFile& remembered, const platform::FileStatus& now) {
  if (now.kind != platform::FileKind::Regular || !(remembered.status == now)) return false;
  const std::int64_t checked = whole_second(remembered.checked_at_ns - kClockSlackNs);
  return whole_second(now.modified_ns) < checked && whole_second(now.changed_ns) < checked;
}

std::optional<std::filesystem::path> QuickCheckMemory::file_for(std::string_view client_dir) {
  auto state = launcher_state_dir();
  if (!state) return std::nullopt;
  std::error_code ec;
  const auto folder = std::filesystem::absolute(platform::fs_path(client_dir), ec);
  if (ec) return std::nullopt;
  return *state / "quick-check" / (platform::sha256_hex(platform::path_text(folder)).substr(0, 32) + ".txt");
}

QuickCheckMemory::QuickCheckMemory(std::string_view client_dir) {
  std::error_code ec;
  const auto folder = std::filesystem::absolute(platform::fs_path(client_dir), ec);
  if (ec) return;
  folder_ = platform::path_text(folder);
  auto status = platform::file_status(folder);
  if (!status) return;
  folder_status_ = *status;
  file_ = file_for(client_dir);
  if (!file_) return;

  MemoryReader reader(folder_line(folder_, *folder_status_));
  if (reader.read(*file_)) {
    files_ = std::move(reader.files());
  } else if (reader.damage()) {
    set_aside_state_file(*file_, *reader.damage());
  }
}

std::optional<RememberedFile> QuickCheckMemory::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const RememberedFile* found = files_.find(key);
  if (found == nullptr) return std::nullopt;
  return *found;
}

void QuickCheckMemory::remember(std::string_view key, RememberedFile file) {
  std::lock_guard lock(mutex_);
  files_.put(key, std::move(file));
  changed_ = true;
}

void QuickCheckMemory::keep_only(const std::function<bool(std::string_view key)>& keep) {
  std::lock_guard lock(mutex_);
  if (files_.keep_only(keep) > 0) changed_ = true;
}

std::size_t QuickCheckMemory::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

Status QuickCheckMemory::remember_installed(std::string_view manifest_path, const platform::Sha256Digest& sha256) {
  auto key = manifest_file_key(manifest_path);
  if (!key) return fail(key.error());
  RememberedFile file;
  const std::int64_t now = platform::wall_clock_ns();
  auto status = platform::file_status(platform::fs_path(folder_) / platform::fs_path(*key));
  if (!status) return fail(status.error());
  file.checked_at_ns = installed_checked_at(*status, now);
  file.status = *status;
  file.sha256 = sha256;
  remember(*key, std::move(file));
  return {};
}

Status QuickCheckMemory::save() {
  std::lock_guard lock(mutex_);
  if (!changed_ || !file_ || !folder_status_) return {};
  // Only into the launcher's own folder: a link there would take the memory elsewhere.
  auto folder = state_subfolder(platform::path_text(file_->parent_path().filename()));
  if (!folder) return fail(folder.error());
  if (!*folder || **folder != file_->parent_path()) return {};
  // Written and hashed a piece at a time: a client of many files would otherwise hold the
  // whole text in memory beside the map it comes from.
  constexpr std::size_t kPiece = 64 * 1024;
  auto written = platform::write_file_atomically(*file_, [&](platform::File& out) -> Status {
    platform::Sha256 hash;
    std::string piece;
    piece.reserve(kPiece + 1024);
    const auto pass_on = [&]() -> Status {
      hash.update(piece);
      auto done = out.write_all(piece);
      piece.clear();
      return done;
    };
    piece += kFormatLine;
    piece += '\n';
    piece += folder_line(folder_, *folder_status_);
    piece += '\n';
    for (const auto& [key, file] : files_) {
      piece += file_line(key, file);
      piece += '\n';
      if (piece.size() >= kPiece) {
        if (auto done = pass_on(); !done) return done;
      }
    }
    if (auto done = pass_on(); !done) return done;
    return out.write_all("end " + std::to_string(files_.size()) + " " + hash.finish_hex());
  });
  if (!written) return written;
  changed_ = false;
  return {};
}

Status remember_installed(std::string_view client_dir, std::string_view manifest_path,
                          const platform::Sha256Digest& sha256) {
  QuickCheckMemory memory(client_dir);
  if (auto done = memory.remember_installed(manifest_path, sha256); !done) return done;
  return memory.save();
}

}  // namespace nk
