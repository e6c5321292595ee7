// nk-manifest: the server operator's patch-manifest tool.
//   nk-manifest keygen KEYFILE                     makes a signing key pair
//   nk-manifest build CLIENT_DIR [-o FILE] [-q]    writes the manifest of a client folder
//              [--chunks] [--spread-seconds N] [--sign KEYFILE [--expires DAYS] [--version N]]
//   nk-manifest sign MANIFEST --sign KEYFILE [--expires DAYS] [--version N]
//   nk-manifest check [CLIENT_DIR] MANIFEST [--public-key KEY]... [-q]
//   nk-manifest news NEWS_FILE [--sign KEYFILE [--expires DAYS] [--version N]]
//   nk-manifest launcher-release DIR --sign KEYFILE [--expires DAYS] [--minimum VERSION]
//              [--rollout START,HOURS,GROUPS]
// Paths, digests and the manifest reader are the launcher's own, so what this tool publishes the
// launcher accepts, and what it reports as different the launcher downloads.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/manifest/manifest.hpp"
#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "client/check/entry_check.hpp"
#include "platform/files.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/version.hpp"
#include "chunk_publisher.hpp"
#include "launcher_release_command.hpp"
#include "manifest_builder.hpp"
#include "manifest_signing.hpp"
#include "news_publisher.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit codes besides 0: kDiffers comes only from run_check, when files are missing or modified, so
// a script can tell that from kError, which stands for bad usage and reported failures.
constexpr int kDiffers = 1;
constexpr int kError = 2;
constexpr int kDefaultExpiryDays = 30;
constexpr int kLongestExpiryDays = 3650;

// Returns kError so that a caller can print and leave in one statement; for --help main drops the
// result and exits with 0.
int usage(const std::string& why) {
  std::cerr << "nk-manifest: " << why << "\n"
            << "usage: nk-manifest keygen KEYFILE\n"
            << "       nk-manifest build CLIENT_DIR [-o FILE] [-q] [--chunks] [--spread-seconds N]\n"
            << "                   [--sign KEYFILE [--expires DAYS] [--version N]]\n"
            << "       nk-manifest sign MANIFEST --sign KEYFILE [--expires DAYS] [--version N]\n"
            << "       nk-manifest check [CLIENT_DIR] MANIFEST [--public-key KEY]... [-q]\n"
            << "       nk-manifest news NEWS_FILE [--sign KEYFILE [--expires DAYS] [--version N]]\n"
            << "       nk-manifest launcher-release DIR --sign KEYFILE [--expires DAYS] [--minimum VERSION]\n"
            << "                   [--rollout START,HOURS,GROUPS]\n"
            << "  keygen  writes a new secret key to KEYFILE (owner-only, never overwritten) and prints\n"
            << "          its public key, the line to give the launcher's build as NK_MANIFEST_KEYS\n"
            << "  build   writes the manifest of CLIENT_DIR (to stdout without -o), sorted by path;\n"
            << "          with --sign (needs -o) also stamps a version and an expiry and writes FILE.sig\n"
            << "  sign    stamps a new version and expiry into MANIFEST and signs it, without hashing\n"
            << "  check   lists the files of CLIENT_DIR that are missing or differ from MANIFEST\n"
            << "          (a file or an http(s) address); exit 0 in step, 1 when anything differs;\n"
            << "          with --public-key first checks MANIFEST's signature (MANIFEST.sig) as the\n"
            << "          launcher does, and CLIENT_DIR may be left out to check only that\n"
            << "  news    checks a news file (news.json, published beside the manifest) against the\n"
            << "          launcher's bounds and the pictures it names beside it; with --sign writes each\n"
            << "          picture's digest into it, stamps a version and an expiry and writes NEWS_FILE.sig\n"
            << "  launcher-release  publishes the launcher release whose files DIR holds; DIR is\n"
            << "          <patches>/launcher/<version>, and <patches>/launcher.json with its signature is\n"
            << "          written, signed with the launcher's own key (never the manifest's)\n"
            << "  --minimum VERSION  launchers below VERSION must update, whatever the rollout says\n"
            << "  --rollout START,HOURS,GROUPS  installs fall into GROUPS groups, the next group may\n"
            << "                  update HOURS after the one before, the first from START (or now)\n"
            << "  --chunks        also publishes a chunk index (CLIENT_DIR/.chunks/) for every file of 4 MiB\n"
            << "                  or more, so launchers fetch only the changed parts of such a file\n"
            << "  --spread-seconds N  launchers start their automatic check (and the background download\n"
            << "                  after it) a random 0 to N seconds after they start (N up to 86400)\n"
            << "  --expires DAYS  how long the signed manifest is valid (default " << kDefaultExpiryDays << ")\n"
            << "  --version N     the version to stamp (default: the UTC time in seconds, and always\n"
            << "                  above the version the manifest had before)\n"
            << "  -q      no progress or summary on stderr\n";
  return kError;
}

// Built by main only when --sign is given, so an empty optional of this type means unsigned. An
// empty version lets write_signed choose the next one; launcher releases use just the key file and
// the expiry.
struct SignOptions {
  std::string key_file;
  int expiry_days = kDefaultExpiryDays;
  std::optional<std::uint64_t> version;
};

int error(const std::string& text) {
  std::cerr << "nk-manifest: " << text << "\n";
  return kError;
}

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

// Files and bytes done on stderr: rewritten in place on a terminal, a line every few seconds
// otherwise, and a summary with the throughput at the end.
class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0) {}

  void update(const nk::tools::BuildProgress& p) {
    if (quiet_) return;
    const auto now = Clock::now();
    const auto every = tty_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(3000);
    // The update with files_done equal to files_total is let through however soon it comes, so a
    // terminal ends on the full count. last_ moves on only for updates that pass this test.
    if (now - last_ < every && p.files_done != p.files_total) return;
    last_ = now;
    const std::string line = fmt::format("{}/{} files, {} / {}", p.files_done, p.files_total,
                                         megabytes(p.bytes_done), megabytes(p.bytes_total));
    if (tty_) {
      std::cerr << "\r" << line << "\x1b[K" << std::flush;
      shown_ = true;
    } else if (now - start_ > std::chrono::seconds(2)) {
      std::cerr << line << "\n";
    }
  }

  void summary(std::uint64_t files, std::uint64_t bytes) {
    if (quiet_) return;
    // Wipes the in-place progress line first; shown_ is set only on a terminal, so no escape codes
    // reach a log file.
    if (shown_) std::cerr << "\r\x1b[K";
    // Time counts from the construction of Progress, so callers create it right before the work.
    // 500000000 bytes in 2 s give 250 MB/s; the test below avoids dividing by zero.
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::cerr << fmt::format("nk-manifest: {} files, {} hashed in {:.2f} s ({:.0f} MB/s)\n", files,
                             megabytes(bytes), seconds,
                             seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
  }

 private:
  bool quiet_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

// Stamps `text` with the next version and the expiry, writes it to `output` and its signature
// beside it. The previous version is read from what `output` holds now.
int write_signed(const std::string& text, const std::string& output, const SignOptions& sign) {
  // The key is read, the version checked and the signature made before the first write, so a
  // failure in any of those leaves the file and its signature as they were.
  auto key = nk::tools::read_secret_key(nk::platform::fs_path(sign.key_file));
  if (!key) return error(key.error());
  std::optional<std::uint64_t> previous;
  std::error_code ec;
  // `previous` stays empty when nothing exists at `output`, as for a first build, and
  // next_manifest_version then has only the time to go by. For `sign` and `news` the output is the
  // input file itself, so its own version counts.
  if (fs::exists(nk::platform::fs_path(output), ec)) {
    auto old = nk::platform::read_whole_file(nk::platform::fs_path(output));
    if (!old) return error(fmt::format("{}: {}", output, old.error()));
    previous = nk::tools::manifest_version(*old);
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::uint64_t version = nk::tools::next_manifest_version(previous, now);
  // A version given by hand replaces the computed one, unless it is lower than the one the file
  // holds: with 200 in the file, --version 150 ends here with kError and nothing written.
  if (sign.version) {
    if (previous && *sign.version < *previous) {
      return error(fmt::format("--version {} is below the version {} that {} has now; launchers that took "
                               "that one would refuse this manifest",
                               *sign.version, *previous, output));
    }
    version = *sign.version;
  }
  const auto expires = now + std::chrono::days(sign.expiry_days);
  auto stamped = nk::tools::stamp_manifest_text(text, version, expires);
  if (!stamped) return error(fmt::format("{}: {}", output, stamped.error()));
  auto signature = nk::tools::signature_file_text(*stamped, *key);
  if (!signature) return error(signature.error());
  if (auto written = nk::platform::write_file_atomically(nk::platform::fs_path(output), *stamped); !written) {
    return error(fmt::format("{}: {}", output, written.error()));
  }
  const std::string signature_file = output + ".sig";
  if (auto written = nk::platform::write_file_atomically(nk::platform::fs_path(signature_file), *signature); !written) {
    return error(fmt::format("{}: {}", signature_file, written.error()));
  }
  std::cerr << fmt::format("nk-manifest: signed {} (version {}, expires {}, key {}) -> {}\n", output, version,
                           nk::utc_timestamp_text(expires), nk::manifest_key_id(key->public_key()), signature_file);
  return 0;
}

int run_keygen(const std::string& key_file) {
  auto key = nk::platform::Ed25519SecretKey::generate();
  if (!key) return error(key.error());
  // The key file is written before anything is printed, so the public key does not appear on
  // stdout unless its secret half was stored.
  if (auto written = nk::tools::write_new_secret_key(nk::platform::fs_path(key_file), *key); !written) {
    return error(written.error());
  }
  // Stdout gets the key line alone and the explanations go to stderr, so the output can be
  // captured as it is. The stream's state is tested at the end because a failed write, such as to
  // a full disk, sets a flag and does not throw.
  std::cout << nk::manifest_key_text(key->public_key()) << std::endl;
  std::cerr << fmt::format("nk-manifest: secret key written to {} (key {}); keep it secret and backed up.\n"
                           "nk-manifest: the line above is the public key for -DNK_MANIFEST_KEYS\n",
                           key_file, nk::manifest_key_id(key->public_key()));
  return std::cout ? 0 : error("cannot write to stdout");
}

int run_build(const std::string& client_dir, const std::optional<std::string>& output, bool quiet, bool chunks,
              std::uint32_t spread_seconds, const std::optional<SignOptions>& sign) {
  Progress progress(quiet);
  nk::tools::BuildOptions options;
  // The output is named as the file to leave out, since a manifest written inside the client
  // folder would otherwise be listed in itself, with a digest that its own rewriting makes untrue.
  if (output) options.exclude_file = nk::platform::fs_path(*output);
  options.progress = [&](const nk::tools::BuildProgress& p) { progress.update(p); };
  auto doc = nk::tools::build_manifest(nk::platform::fs_path(client_dir), options);
  if (!doc) return error(doc.error());

  std::uint64_t bytes = 0;
  for (const auto& file : doc->files) bytes += file.size.value_or(0);
  progress.summary(doc->files.size(), bytes);
  // Runs before the manifest is written, so a failure here leaves the output file as it was.
  if (chunks) {
    auto published = nk::tools::publish_chunk_indexes(nk::platform::fs_path(client_dir), *doc);
    if (!published) return error(published.error());
    if (!quiet) {
      std::cerr << fmt::format("nk-manifest: {} chunk indexes, {:.1f} KiB\n", published->indexes,
                               static_cast<double>(published->index_bytes) / 1024);
    }
  }

  doc->check_spread_seconds = spread_seconds;
  const std::string text = nk::tools::published_manifest_text(*doc);
  // Dereferencing `output` relies on main, which refuses --sign without -o for build; a new caller
  // has to keep to that.
  if (sign) return write_signed(text, *output, *sign);
  if (!output) {
    std::cout << text << std::flush;
    return std::cout ? 0 : error("cannot write to stdout");
  }
  if (auto written = nk::platform::write_file_atomically(nk::platform::fs_path(*output), text); !written) {
    return error(fmt::format("{}: {}", *output, written.error()));
  }
  return 0;
}

// Reads the manifest and has it written back to the same path. No client file is opened, so the
// digests are taken as they stand in the text.
int run_sign(const std::string& manifest, const SignOptions& sign) {
  auto text = nk::platform::read_whole_file(nk::platform::fs_path(manifest));
  if (!text) return error(fmt::format("{}: {}", manifest, text.error()));
  return write_signed(*text, manifest, sign);
}

// Without --sign this is a check only, which ends after the line with the counts. With it, the
// text that prepare_news made, not the file as it was read, is stamped and replaces the news file.
int run_news(const std::string& news_file, const std::optional<SignOptions>& sign) {
  auto news = nk::tools::prepare_news(nk::platform::fs_path(news_file));
  if (!news) return error(news.error());
  std::cerr << fmt::format("nk-manifest: {}: {} items, {} pictures, within the launcher's bounds\n", news_file,
                           news->items, news->pictures.size());
  if (!sign) return 0;
  return write_signed(news->text, news_file, *sign);
}

bool is_url(const std::string& text) {
  const std::string lower = nk::ascii_lower(text.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// The manifest as the launcher with these keys would take it; no keys: read as it is.
nk::Result<nk::ManifestDoc> load_manifest(const std::string& manifest, const std::vector<nk::platform::Ed25519PublicKey>& keys) {
  nk::ManifestTrust trust;
  trust.keys = keys;
  // The tool is not a player: there is no version of its own to compare with.
  trust.keep_versions = false;
  trust.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // For an address, fetch_manifest gets the keys in `trust` and does the whole job; the code below
  // is for a local file, whose signature is looked for beside it.
  if (is_url(manifest)) {
    return nk::fetch_manifest(manifest, nk::platform::http::options_with_time_limit(nk::platform::http::kManifestTimeLimit), trust);
  }
  auto text = nk::platform::read_whole_file(nk::platform::fs_path(manifest));
  if (!text) return nk::fail(text.error());
  // With no keys the .sig file is not even looked for. With keys, a .sig that exists but cannot be
  // read is an error, while an absent one is passed on as an empty optional for
  // check_manifest_signature to judge.
  if (!keys.empty()) {
    std::optional<std::string> signature;
    const auto signature_file = nk::platform::fs_path(manifest + ".sig");
    std::error_code ec;
    if (fs::exists(signature_file, ec)) {
      auto read = nk::platform::read_whole_file(signature_file);
      if (!read) return nk::fail(fmt::format("{}.sig: {}", manifest, read.error()));
      signature = std::move(*read);
    }
    // The check is made on the same string that is parsed below, and before it, so the file is not
    // read a second time between check and use.
    if (auto checked = nk::check_manifest_signature(manifest, *text, signature, trust); !checked) {
      return nk::fail(checked.error());
    }
  }
  return nk::manifest_from_text(*text);
}

// Compares the folder with the manifest and turns the result into the exit code: 0 in step,
// kDiffers when an entry is missing or modified, kError when the comparison could not be done. It
// walks the manifest's entries, so extra files in the folder are not reported.
int run_check(const std::optional<std::string>& client_dir, const std::string& manifest, bool quiet,
              const std::vector<nk::platform::Ed25519PublicKey>& keys) {
  auto doc = load_manifest(manifest, keys);
  if (!doc) return error(fmt::format("{}: {}", manifest, doc.error()));
  if (!keys.empty()) std::cout << "signature valid\n" << std::flush;
  if (!client_dir) return 0;

  std::error_code ec;
  if (!fs::is_directory(nk::platform::fs_path(*client_dir), ec)) return error(fmt::format("{}: not a folder", *client_dir));

  Progress progress(quiet);
  nk::tools::BuildProgress p;
  p.files_total = doc->files.size();
  for (const auto& file : doc->files) p.bytes_total += file.size.value_or(0);

  std::uint64_t missing = 0, modified = 0, ok = 0, to_download = 0;
  for (const nk::ManifestFile& entry : doc->files) {
    auto state = nk::classify_entry(*client_dir, entry);
    // An entry that cannot be classified ends the run with kError. Lines for earlier entries may
    // be out already, but no totals follow them.
    if (!state) return error(fmt::format("{}: {}", entry.path, state.error()));
    switch (*state) {
      case nk::EntryState::Missing:
        ++missing;
        std::cout << "missing  " << entry.path << "\n";
        break;
      case nk::EntryState::Modified:
      case nk::EntryState::InUse:  // not from classify_entry, which fails naming the holder
        ++modified;
        std::cout << "modified " << entry.path << "\n";
        break;
      case nk::EntryState::Ok:
        ++ok;
        break;
    }
    // Adds the entry's full size for missing and modified files alike: a 2 MB file missing and a
    // 10 MB file modified give "12.0 MB to download". An entry without a size adds nothing.
    if (*state != nk::EntryState::Ok) to_download += entry.size.value_or(0);
    // Entries are counted whatever their state, a missing one with its full size too, so the
    // counts reach the totals set above and the last update passes the throttle in Progress.
    ++p.files_done;
    p.bytes_done += entry.size.value_or(0);
    progress.update(p);
  }
  progress.summary(p.files_done, p.bytes_done);
  std::cout << fmt::format("{} files: {} ok, {} missing, {} modified ({} to download)\n", doc->files.size(), ok,
                           missing, modified, megabytes(to_download))
            << std::flush;
  return missing + modified == 0 ? 0 : kDiffers;
}

int run_launcher_release(const std::string& folder, const SignOptions& sign,
                         const std::optional<nk::LauncherVersion>& minimum, const std::optional<std::string>& rollout) {
  // One clock reading serves a rollout that starts "now" and the expiry, so both count from the
  // same second.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Filled by position, so the order has to follow the fields of LauncherReleaseOptions: folder,
  // key file, expiry days, minimum, rollout.
  nk::tools::LauncherReleaseOptions options{folder, sign.key_file, sign.expiry_days, minimum, std::nullopt};
  if (rollout) {
    auto parsed = nk::tools::parse_rollout_option(*rollout, now);
    if (!parsed) return usage(parsed.error());
    options.rollout = *parsed;
  }
  auto written = nk::tools::publish_launcher_release(options, now);
  if (!written) return error(written.error());
  std::cerr << fmt::format("nk-manifest: published {} with its signature {}.sig\n", *written, *written);
  return 0;
}

// stoi stops at the first character it cannot use and reports how far it got, so comparing `used`
// with the length refuses "30d" (2 of 3). Text without a number and a number too big for int
// throw, and both end as an empty result.
std::optional<int> parse_days(const std::string& text) {
  try {
    std::size_t used = 0;
    const int days = std::stoi(text, &used);
    if (used == text.size() && days >= 1 && days <= kLongestExpiryDays) return days;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_spread(const std::string& text) {
  // At most five digits, so stoul cannot throw: the largest value is 99999, which the bound below
  // then judges. The digit test also refuses signs and spaces.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto seconds = static_cast<std::uint32_t>(std::stoul(text));
  if (seconds > nk::kMostCheckSpreadSeconds) return std::nullopt;
  return seconds;
}

std::optional<std::uint64_t> parse_version(const std::string& text) {
  // The digit test comes first because stoull accepts a minus sign and wraps the value round, so
  // "-1" would turn into the largest version. A number past 64 bits, such as 20000000000000000000,
  // throws and is refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (nk::asks_for_version(argc, argv)) return nk::print_version("nk-manifest");
  std::vector<std::string> positional;
  std::optional<std::string> output;
  std::optional<std::string> key_file;
  std::optional<int> expiry_days;
  std::optional<std::uint64_t> version;
  std::vector<nk::platform::Ed25519PublicKey> public_keys;
  std::optional<nk::LauncherVersion> minimum;
  std::optional<std::string> rollout;
  std::optional<std::uint32_t> spread_seconds;
  bool quiet = false;
  bool chunks = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The options that consume the next argument are named here once, so a single test guards each
    // `argv[++i]` below. A new option with a value must join this list, or it could read past the
    // last argument.
    const bool takes_value = arg == "-o" || arg == "--output" || arg == "--sign" || arg == "--expires" ||
                             arg == "--version" || arg == "--public-key" || arg == "--minimum" ||
                             arg == "--rollout" || arg == "--spread-seconds";
    if (takes_value && i + 1 >= argc) return usage(arg + " needs a value");
    if (arg == "-o" || arg == "--output") {
      output = argv[++i];
    } else if (arg == "--sign") {
      key_file = argv[++i];
    } else if (arg == "--expires") {
      expiry_days = parse_days(argv[++i]);
      if (!expiry_days) return usage(fmt::format("--expires needs a number of days from 1 to {}", kLongestExpiryDays));
    } else if (arg == "--version") {
      version = parse_version(argv[++i]);
      if (!version) return usage("--version needs a whole number");
    } else if (arg == "--public-key") {
      auto keys = nk::parse_manifest_key_list(argv[++i]);
      if (!keys) return usage(keys.error());
      // Keys add up over repeated --public-key options; for the other options with a value the
      // last one wins.
      public_keys.insert(public_keys.end(), keys->begin(), keys->end());
    } else if (arg == "--minimum") {
      auto parsed = nk::parse_launcher_version(argv[++i]);
      if (!parsed) return usage(parsed.error());
      minimum = *parsed;
    } else if (arg == "--rollout") {
      // Kept as text until run_launcher_release, which takes the clock reading that "now" stands
      // for.
      rollout = argv[++i];
    } else if (arg == "--spread-seconds") {
      spread_seconds = parse_spread(argv[++i]);
      if (!spread_seconds) {
        return usage(fmt::format("--spread-seconds needs a number of seconds from 0 to {}", nk::kMostCheckSpreadSeconds));
      }
    } else if (arg == "--chunks") {
      chunks = true;
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      usage("the operator's patch-manifest tool");
      return 0;
    } else if (arg.starts_with("-") && arg != "-") {
      return usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage("expected keygen, build, sign, check, news or launcher-release");
  const std::string& command = positional[0];
  std::optional<SignOptions> sign;
  if (key_file) sign = SignOptions{*key_file, expiry_days.value_or(kDefaultExpiryDays), version};
  // Without a key nothing is signed, so the two values would have no effect. The tests after this
  // one refuse options that belong to a single command.
  if (!key_file && (expiry_days || version)) return usage("--expires and --version go with --sign");
  if (!public_keys.empty() && command != "check") return usage("--public-key is for check");
  if (chunks && command != "build") return usage("--chunks is for build");
  // The optional tells "not given" from 0: `sign` with --spread-seconds 0 is refused here,
  // although 0 is also what build uses by default.
  if (spread_seconds && command != "build") return usage("--spread-seconds is for build");
  if ((minimum || rollout) && command != "launcher-release") return usage("--minimum and --rollout are for launcher-release");

  if (command == "keygen") {
    if (positional.size() != 2) return usage("keygen takes one key file");
    if (output || sign) return usage("keygen takes no options");
    return run_keygen(positional[1]);
  }
  if (command == "build") {
    if (positional.size() != 2) return usage("build takes one folder");
    if (sign && !output) return usage("--sign needs -o: the signature is written beside the manifest file");
    return run_build(positional[1], output, quiet, chunks, spread_seconds.value_or(0), sign);
  }
  if (command == "sign") {
    if (positional.size() != 2) return usage("sign takes one manifest file");
    if (!sign) return usage("sign needs --sign KEYFILE");
    if (output) return usage("-o is for build");
    return run_sign(positional[1], *sign);
  }
  if (command == "check") {
    if (output || sign) return usage("-o and --sign are for build and sign");
    // With keys, a single operand is the manifest: `check m.json --public-key KEY` leaves two
    // positional words and checks the signature alone. Without keys the same call falls through to
    // the message below, since there would be nothing to compare.
    if (positional.size() == 2 && !public_keys.empty()) return run_check(std::nullopt, positional[1], quiet, public_keys);
    if (positional.size() != 3) return usage("check takes a folder and a manifest");
    return run_check(positional[1], positional[2], quiet, public_keys);
  }
  if (command == "news") {
    if (positional.size() != 2) return usage("news takes one news file");
    if (output) return usage("-o is for build: news signs the file in place");
    return run_news(positional[1], sign);
  }
  if (command == "launcher-release") {
    if (positional.size() != 2) return usage("launcher-release takes one folder");
    if (!sign) return usage("launcher-release needs --sign KEYFILE (the launcher's own key)");
    if (output || version) return usage("launcher-release takes its version from the folder's name and writes launcher.json beside launcher/");
    return run_launcher_release(positional[1], *sign, minimum, rollout);
  }
  return usage("unknown command " + command);
}
