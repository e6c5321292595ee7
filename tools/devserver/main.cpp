// nk-devserver: a small patch and account server for development, demos and the end-to-end tests.
//   nk-devserver --client DIR [--port N] [--host ADDR] [--offline-status] [--fail-file PATH]
//                [--slow] [--drop-after BYTES] [--status-once CODE] [--account LOGIN:PASSWORD]...
//                [--sign KEYFILE] [--news FILE] [--spread-seconds N]
// Serves /patches/manifest.json (built from DIR at start with nk-manifest's builder; with --sign
// stamped and signed as `nk-manifest build --sign` does, the signature at /patches/manifest.json.sig),
// /patches/<path> for the files of that manifest, with --news the news file as /patches/news.json
// (checked, and signed with --sign, as `nk-manifest news` does) with its pictures, and the account
// service under /api.
// The first line on stdout is "listening on http://HOST:PORT".
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "account_store.hpp"
#include "platform/files.hpp"
#include "core/json.hpp"
#include "core/utc_time.hpp"
#include "core/version.hpp"
#include "manifest_builder.hpp"
#include "manifest_signing.hpp"
#include "news_publisher.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string client_dir;
  std::string host = "127.0.0.1";
  int port = 0;
  bool offline_status = false;
  bool slow = false;
  std::optional<std::uint64_t> drop_after;
  std::optional<int> status_once;
  std::set<std::string> fail_files;
  std::vector<std::pair<std::string, std::string>> accounts;
  std::string sign_key_file;
  std::string news_file;
  std::uint32_t spread_seconds = 0;
};

// Throttling of --slow: about 640 KiB/s, slow enough for a progress bar to be seen moving.
constexpr std::size_t kSlowChunk = 64 * 1024;
constexpr auto kSlowPause = std::chrono::milliseconds(100);
constexpr std::size_t kChunk = 256 * 1024;

int usage(const std::string& why) {
  std::cerr << "nk-devserver: " << why << "\n"
            << "usage: nk-devserver --client DIR [--port N] [--host ADDR] [--offline-status]\n"
            << "                    [--fail-file PATH]... [--slow] [--drop-after BYTES] [--status-once CODE]\n"
            << "                    [--account LOGIN:PASSWORD]...\n"
            << "                    [--sign KEYFILE] [--news FILE] [--spread-seconds N]\n"
            << "  --client DIR       the client folder to publish under /patches\n"
            << "  --port N           0 (the default) takes any free port\n"
            << "  --host ADDR        the address to listen on (default 127.0.0.1)\n"
            << "  --offline-status   /api/status answers \"online\": false\n"
            << "  --fail-file PATH   serves wrong bytes for this manifest path\n"
            << "  --slow             throttles file bodies to 64 KiB per 100 ms\n"
            << "  --drop-after BYTES closes the connection after BYTES of a file's body, once per file\n"
            << "  --status-once CODE answers the first request for each file with CODE\n"
            << "  --account L:P      creates the account L with the password P\n"

            << "  --sign KEYFILE     signs the manifest with this nk-manifest key (valid for 30 days)\n"
            << "  --news FILE        publishes this news file and the pictures it names beside it\n"
            << "  --spread-seconds N the manifest's checkSpreadSeconds\n";
  return 2;
}

std::optional<Options> parse_options(int argc, char** argv, int& exit_code) {
  Options options;
  exit_code = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--client" || arg == "--host" || arg == "--port" || arg == "--fail-file" || arg == "--account" ||
        arg == "--drop-after" || arg == "--status-once" || arg == "--sign" || arg == "--news" ||
        arg == "--spread-seconds") {
      const auto v = value();
      if (!v) {
        usage(arg + " needs a value");
        return std::nullopt;
      }
      if (arg == "--client") options.client_dir = *v;
      if (arg == "--host") options.host = *v;
      if (arg == "--fail-file") options.fail_files.insert(*v);
      if (arg == "--sign") options.sign_key_file = *v;
      if (arg == "--news") options.news_file = *v;
      if (arg == "--spread-seconds") {
        if (v->empty() || v->size() > 5 || v->find_first_not_of("0123456789") != std::string::npos) {
          usage("--spread-seconds needs a number of seconds");
          return std::nullopt;
        }
        options.spread_seconds = static_cast<std::uint32_t>(std::stoul(*v));
      }
      if (arg == "--drop-after" || arg == "--status-once") {
        try {
          std::size_t used = 0;
          const unsigned long long number = std::stoull(*v, &used);
          if (used != v->size() || (*v)[0] == '-') throw std::out_of_range("number");
          if (arg == "--drop-after") options.drop_after = number;
          if (arg == "--status-once") {
            if (number < 100 || number > 599) throw std::out_of_range("status");
            options.status_once = static_cast<int>(number);
          }
        } catch (const std::exception&) {
          usage(arg + (arg == "--drop-after" ? " needs a byte count" : " needs a status from 100 to 599"));
          return std::nullopt;
        }
      }
      if (arg == "--port") {
        try {
          std::size_t used = 0;
          options.port = std::stoi(*v, &used);
          if (used != v->size() || options.port < 0 || options.port > 65535) throw std::out_of_range("port");
        } catch (const std::exception&) {
          usage("--port needs a number from 0 to 65535");
          return std::nullopt;
        }
      }
      if (arg == "--account") {
        const auto colon = v->find(':');
        if (colon == std::string::npos || colon == 0) {
          usage("--account needs LOGIN:PASSWORD");
          return std::nullopt;
        }
        options.accounts.emplace_back(v->substr(0, colon), v->substr(colon + 1));
      }
    } else if (arg == "--offline-status") {
      options.offline_status = true;
    } else if (arg == "--slow") {
      options.slow = true;
    } else if (arg == "-h" || arg == "--help") {
      usage("a patch and account server for development");
      exit_code = 0;
      return std::nullopt;
    } else {
      usage("unknown argument " + arg);
      return std::nullopt;
    }
  }
  if (options.client_dir.empty()) {
    usage("--client is required");
    return std::nullopt;
  }
  return options;
}

// The body of one published file, read in chunks as the client takes it. Ranges are cut by the
// library from the offsets it asks for.
struct FileBody {
  std::ifstream stream;
  bool corrupt = false;
  bool slow = false;
  std::optional<std::uint64_t> drop_after;  // this answer breaks off after so many bytes
  std::uint64_t sent = 0;
  std::function<void(std::uint64_t)> count;  // adds to the file's served bytes
};

void serve_file(httplib::Response& res, const fs::path& file, std::uint64_t size, bool corrupt, bool slow,
                std::optional<std::uint64_t> drop_after, std::function<void(std::uint64_t)> count) {
  auto body = std::make_shared<FileBody>();
  body->drop_after = drop_after;
  body->count = std::move(count);
  body->stream.open(file, std::ios::binary);
  if (!body->stream) {
    res.status = 500;
    res.set_content("cannot open the file\n", "text/plain; charset=utf-8");
    return;
  }
  body->corrupt = corrupt;
  body->slow = slow;
  if (size == 0) {
    // The library's providers need a length; and for --fail-file one wrong byte is enough.
    res.set_content(corrupt ? "\n" : "", "application/octet-stream");
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(size), "application/octet-stream",
      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t step = std::min(length, body->slow ? kSlowChunk : kChunk);
        if (body->drop_after) {
          if (body->sent >= *body->drop_after) return false;  // the connection is cut here
          step = static_cast<std::size_t>(std::min<std::uint64_t>(step, *body->drop_after - body->sent));
        }
        std::string chunk(step, '\0');
        body->stream.seekg(static_cast<std::streamoff>(offset));
        body->stream.read(chunk.data(), static_cast<std::streamsize>(step));
        if (static_cast<std::size_t>(body->stream.gcount()) != step) return false;  // shrank meanwhile
        if (body->corrupt) {
          for (char& c : chunk) c = static_cast<char>(c ^ 0x5a);
        }
        if (!sink.write(chunk.data(), chunk.size())) return false;
        body->sent += chunk.size();
        body->count(chunk.size());
        if (body->slow) std::this_thread::sleep_for(kSlowPause);
        return true;
      });
}

void answer_json(httplib::Response& res, int status, const nk::Json& body) {
  res.status = status;
  res.set_content(nk::dump_compact(body), "application/json; charset=utf-8");
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
  if (nk::asks_for_version(argc, argv)) return nk::print_version("nk-devserver");
  int exit_code = 0;
  const auto parsed = parse_options(argc, argv, exit_code);
  if (!parsed) return exit_code;
  const Options options = *parsed;

  // SIGINT and SIGTERM stop the server from a thread of their own, so the listening loop ends
  // cleanly; they are blocked before any other thread starts so only that thread gets them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto started = std::chrono::steady_clock::now();
  auto doc = nk::tools::build_manifest(nk::platform::fs_path(options.client_dir));
  if (!doc) {
    std::cerr << "nk-devserver: " << doc.error() << "\n";
    return 1;
  }
  doc->check_spread_seconds = options.spread_seconds;
  std::string manifest_text = nk::tools::published_manifest_text(*doc);
  std::string signature_text;
  std::optional<nk::tools::PreparedNews> news;
  std::string news_signature;
  if (!options.news_file.empty()) {
    auto prepared = nk::tools::prepare_news(nk::platform::fs_path(options.news_file));
    if (!prepared) {
      std::cerr << "nk-devserver: --news " << prepared.error() << "\n";
      return 1;
    }
    news = std::move(*prepared);
  }
  if (!options.sign_key_file.empty()) {
    auto key = nk::tools::read_secret_key(nk::platform::fs_path(options.sign_key_file));
    if (!key) {
      std::cerr << "nk-devserver: --sign " << key.error() << "\n";
      return 1;
    }
    // A fresh version each start: a launcher never sees this server go back.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto sign = [&](std::string& text, std::string& signature_out) {
      auto stamped = nk::tools::stamp_manifest_text(text, nk::tools::next_manifest_version(std::nullopt, now),
                                                    now + std::chrono::days(30));
      auto signature = stamped ? nk::tools::signature_file_text(*stamped, *key) : nk::Result<std::string>();
      if (!stamped || !signature) {
        std::cerr << "nk-devserver: --sign: " << (stamped ? signature.error() : stamped.error()) << "\n";
        return false;
      }
      text = std::move(*stamped);
      signature_out = std::move(*signature);
      return true;
    };
    if (!sign(manifest_text, signature_text)) return 1;
    if (news && !sign(news->text, news_signature)) return 1;
  }
  struct Published {
    fs::path file;
    std::uint64_t size;
    std::string sha256;
  };
  std::map<std::string, Published> published;
  std::uint64_t total_bytes = 0;
  for (const auto& file : doc->files) {
    published[file.path] = {nk::platform::fs_path(options.client_dir) / nk::platform::fs_path(file.path), file.size.value_or(0), file.sha256.text()};
    total_bytes += file.size.value_or(0);
  }
  for (const char* own : {"manifest.json", "manifest.json.sig", "news.json", "news.json.sig"}) {
    if (published.contains(own)) {
      std::cerr << "nk-devserver: the client folder holds " << own << ", which the manifest's own address /patches/"
                << own << " would hide\n";
      return 1;
    }
  }
  for (const std::string& path : options.fail_files) {
    if (!published.contains(path)) {
      std::cerr << "nk-devserver: --fail-file " << path << " is not a path of the manifest\n";
      return 1;
    }
  }

  // What each file has been through: for --status-once, --drop-after and the served-bytes log.
  std::mutex traffic_mutex;
  std::set<std::string> requested;
  std::set<std::string> dropped;
  std::map<std::string, std::uint64_t> served;
  auto dropped_once = [&](const std::string& path) {
    if (!options.drop_after) return false;
    std::lock_guard lock(traffic_mutex);
    return dropped.insert(path).second;
  };

  nk::devserver::AccountStore accounts;
  for (const auto& [login, password] : options.accounts) {
    if (!accounts.add(login, login + "@example.invalid", password)) {
      std::cerr << "nk-devserver: --account " << login << " given twice\n";
      return 2;
    }
  }

  httplib::Server server;
  server.set_payload_max_length(64 * 1024);
  // The page runs on another origin (nk://app), so every answer allows it.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    res.set_header("Vary", "Origin");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Options(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
  });

  server.Get("/patches/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest_text, "application/json; charset=utf-8");
  });
  server.Get("/patches/manifest.json.sig", [&](const httplib::Request&, httplib::Response& res) {
    if (signature_text.empty()) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(signature_text, "text/plain; charset=utf-8");
  });
  if (news) {
    server.Get("/patches/news.json", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(news->text, "application/json; charset=utf-8");
    });
    if (!news_signature.empty()) {
      server.Get("/patches/news.json.sig", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(news_signature, "text/plain; charset=utf-8");
      });
    }
    for (const auto& [picture, bytes] : news->pictures) {
      server.Get("/patches/" + picture, [&bytes](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "application/octet-stream");
      });
    }
  }
  // Only the files of the manifest are served, looked up by their decoded path, so no request
  // can reach anything else in or outside the folder.
  server.Get("/patches/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto it = published.find(req.matches[1].str());
    if (it == published.end()) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    bool first_request = false;
    {
      std::lock_guard lock(traffic_mutex);
      first_request = requested.insert(it->first).second;
    }
    if (first_request && options.status_once) {
      res.status = *options.status_once;
      res.set_content("answered once with this status (--status-once)\n", "text/plain; charset=utf-8");
      return;
    }
    // A strong validator, so a client may continue a broken transfer with Range and If-Range.
    res.set_header("ETag", "\"" + it->second.sha256 + "\"");
    const bool drop = dropped_once(it->first);
    const std::string path = it->first;
    serve_file(res, it->second.file, it->second.size, options.fail_files.contains(it->first), options.slow,
               drop ? options.drop_after : std::nullopt, [&, path](std::uint64_t n) {
                 std::lock_guard lock(traffic_mutex);
                 served[path] += n;
               });
  });

  server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200,
                nk::Json{{"online", !options.offline_status},
                         {"login", true},
                         {"game", true},
                         {"patch", true},
                         {"db", true}});
  });
  server.Post("/api/login", [&](const httplib::Request& req, httplib::Response& res) {
    const auto answer = accounts.login(req.body);
    answer_json(res, answer.status, answer.body());
  });
  server.Post("/api/register", [&](const httplib::Request& req, httplib::Response& res) {
    const auto answer = accounts.register_account(req.body);
    answer_json(res, answer.status, answer.body());
  });

  // One line per request; bodies (and with them passwords) are never written.
  // File requests also give the body bytes served for that file so far.
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    std::string line = fmt::format("{} {} {}", req.method, req.path, res.status);
    if (req.path.starts_with("/patches/") && req.path != "/patches/manifest.json") {
      std::lock_guard lock(traffic_mutex);
      line += fmt::format(" served {} bytes", served[req.path.substr(9)]);
    }
    std::cerr << line << "\n";
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << fmt::format("nk-devserver: cannot listen on {} port {}\n", options.host, options.port);
    return 1;
  }

  std::thread stopper([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
    // The library waits for idle keep-alive connections (a web view keeps some open) for
    // seconds; a dev server that is told to stop gives running answers a moment and goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::cout.flush();
    std::_Exit(0);
  });
  stopper.detach();

  std::cout << fmt::format("listening on http://{}:{}", url_host(options.host), port) << std::endl;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cerr << fmt::format("nk-devserver: publishing {} files ({:.1f} MB) of {}, manifest built in {:.2f} s\n",
                           doc->files.size(), static_cast<double>(total_bytes) / 1e6, options.client_dir, seconds);
  const bool ok = server.listen_after_bind();
  return ok ? 0 : 1;
}
