#pragma once
// A published client on loopback for the suites that run on Linux and under Wine alike: the
// manifest lists the files in the order given, each with its digest and size.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/json.hpp"
#include "platform/sha256.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace nk::test {

class PublishedFiles {
 public:
  explicit PublishedFiles(const std::vector<std::pair<std::string, std::string>>& files)
      : server_("/patches", served(files)) {}
  LauncherConfig config(const TempDir& client) const {
    LauncherConfig cfg = default_launcher_config();
    cfg.client_dir = client.str();
    cfg.manifest_url = server_.url("/patches/manifest.json");
    cfg.patch_base_url = server_.url("/patches");
    return cfg;
  }

 private:
  static std::map<std::string, std::string> served(const std::vector<std::pair<std::string, std::string>>& files) {
    std::map<std::string, std::string> out;
    Json listed = Json::array();
    for (const auto& [path, content] : files) {
      listed.push_back({{"path", path}, {"sha256", platform::sha256_hex(content)}, {"size", content.size()}});
      out.emplace(path, content);
    }
    out["manifest.json"] = dump_compact(Json{{"files", listed}});
    return out;
  }

  FileServer server_;
};

}  // namespace nk::test
