// Writes the demo client's data files into a folder: a few folders of files of mixed sizes with
// deterministic content, so every build publishes the same manifest. The demo game itself,
// bin64/Kaelis.exe, is linked straight into the same folder by CMake.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct DemoFile {
  std::string_view path;
  std::size_t size;  // for generated binary content; text files ignore it
  std::string_view text;
};

// Content differs per file (seeded by its path) but never between builds.
std::string pseudo_random_bytes(std::string_view seed_text, std::size_t size) {
  std::uint64_t state = 1469598103934665603ULL;  // FNV-1a of the path as the seed
  for (const char c : seed_text) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    bytes[i] = static_cast<char>((state * 2685821657736338717ULL) >> 56);
  }
  return bytes;
}

constexpr std::string_view kClientIni =
    "; Norvex Kaelis demo client\n"
    "[server]\n"
    "name = Norvex Kaelis\n"
    "realm = demo\n"
    "\n"
    "[graphics]\n"
    "width = 1280\n"
    "height = 720\n"
    "fullscreen = false\n";

constexpr std::string_view kReadme =
    "Демо-клиент Norvex Kaelis.\n"
    "\n"
    "Эти файлы созданы при сборке лаунчера и раздаются сервером разработки nk-devserver,\n"
    "чтобы показать загрузку, проверку и запуск клиента без настоящего игрового сервера.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_demo_client OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];

  std::vector<DemoFile> files = {
      {"config/client.ini", 0, kClientIni},
      {"readme.txt", 0, kReadme},
      {"data/textures/terrain.pak", 1536 * 1024, {}},
      {"data/textures/characters.pak", 896 * 1024 + 7, {}},
      {"data/textures/interface.pak", 256 * 1024 + 17, {}},
      {"data/sounds/ambient.bnk", 640 * 1024, {}},
      {"data/sounds/effects.bnk", 304 * 1024 + 3, {}},
      {"data/cache/empty.dat", 0, {}},
  };
  std::vector<std::string> map_names;
  for (int i = 1; i <= 8; ++i) map_names.push_back("data/maps/region_0" + std::to_string(i) + ".map");
  for (std::size_t i = 0; i < map_names.size(); ++i) files.push_back({map_names[i], 4096 * (i + 1) + i, {}});

  for (const DemoFile& file : files) {
    const std::filesystem::path target = out / file.path;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      std::cerr << "make_demo_client: " << target.parent_path().string() << ": " << ec.message() << "\n";
      return 1;
    }
    const std::string content = file.text.empty() ? pseudo_random_bytes(file.path, file.size)
                                                  : std::string(file.text);
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    stream.close();
    if (!stream) {
      std::cerr << "make_demo_client: cannot write " << target.string() << "\n";
      return 1;
    }
  }
  return 0;
}
