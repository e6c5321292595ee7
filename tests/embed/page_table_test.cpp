#include <gtest/gtest.h>

#include <algorithm>
#include <brotli/encode.h>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "page/page_table.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk::page {
namespace {

std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// A table as nk-embed writes it (sorted by path), made from plain texts.
struct TestTable {
  std::vector<std::string> paths, bodies, packed;
  std::vector<EmbeddedFile> files;
  explicit TestTable(Entries entries) {
    std::ranges::sort(entries);
    for (auto& [path, body] : entries) {
      paths.push_back(path);
      bodies.push_back(body);
      packed.push_back(brotli(body));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      files.push_back({paths[i], content_type_for(paths[i]),
                       reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(), bodies[i].size()});
    }
  }
  std::string serve(std::string_view path) const {
    const EmbeddedFile* file = resolve_request(files, path);
    return file == nullptr ? "<none>" : std::string(file->path);
  }
};

TEST(PageTable, AnswersUnknownPathsWithTheNearestPageAndElseTheIndex) {
  const TestTable table({{"/index.html", "i"}, {"/about.html", "a"}, {"/docs/index.html", "d"},
                         {"/assets/app.js", "j"}});
  const struct {
    std::string_view request, served;
  } cases[] = {
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/settings/profile", "/index.html"},
      {"/ASSETS/app.js", "/index.html"},  // paths are exact
  };
  for (const auto& c : cases) EXPECT_EQ(table.serve(c.request), c.served) << c.request;

  const TestTable no_index(Entries{{"/app.js", "j"}});
  EXPECT_EQ(no_index.serve("/else"), "<none>");
}

TEST(PageTable, ContentTypesFollowTheExtension) {
  const struct {
    std::string_view path, type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-C-UCTaNs.js", "text/javascript; charset=utf-8"},
      {"/assets/index-DGLYjNLJ.CSS", "text/css; charset=utf-8"},
      {"/app-icon.svg", "image/svg+xml"},
      {"/slide.v2.png", "image/png"},
      {"/fonts/x.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/data.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(PageTable, DecompressesAndRefusesDamagedFiles) {
  const std::string big(200000, 'x');
  const TestTable table({{"/index.html", "<!doctype html>Загрузка…"}, {"/big.txt", big}, {"/empty.css", ""}});
  EXPECT_EQ(decompress(*find_file(table.files, "/index.html")), "<!doctype html>Загрузка…");
  EXPECT_EQ(decompress(*find_file(table.files, "/big.txt")), big);
  EXPECT_EQ(decompress(*find_file(table.files, "/empty.css")), "");

  EmbeddedFile truncated = *find_file(table.files, "/big.txt");
  truncated.compressed_size /= 2;
  EXPECT_EQ(decompress(truncated).error(), "embedded file /big.txt is damaged");
  EmbeddedFile wrong_size = *find_file(table.files, "/index.html");
  wrong_size.size += 1;
  EXPECT_FALSE(decompress(wrong_size));
}

// The generator's output, read back: every file under the folder, sorted, with its type, and
// bytes that decompress to the original.
TEST(NkEmbed, WritesEveryFileOfTheFolderAsACompressedTable) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", "<!doctype html><title>Norvex Kaelis</title>"},
      {"assets/index-abc.js", std::string(5000, ';') + "console.log(\"\\u0417\")"},
      {"assets/index-abc.css", "body{color:red}"},
      {"app-icon.svg", "<svg/>"},
  };
  for (const auto& [path, body] : files) test::write_file(dir / "page" / path, body);
  const auto out = dir / "embedded_page.cpp";
  const std::string embed = test::built_program("nk-embed");

  auto run = test::run_process({embed, (dir / "page").string(), out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string source = test::read_file(out);

  const std::regex row(R"re(\{"([^"]+)", "([^"]+)", kFile(\d+), (\d+), (\d+)\})re");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
    const auto& m = *it;
    paths.push_back(m[1]);
    EXPECT_EQ(m[2].str(), content_type_for(m[1].str()));
    // Read the bytes of kFileN back and decompress them.
    const std::regex array("const unsigned char kFile" + m[3].str() + R"(\[\] = \{([^}]*)\})");
    std::smatch bytes_match;
    ASSERT_TRUE(std::regex_search(source, bytes_match, array));
    std::vector<unsigned char> bytes;
    const std::string numbers = bytes_match[1];
    const std::regex number(R"(\d+)");
    for (std::sregex_iterator n(numbers.begin(), numbers.end(), number), nend; n != nend; ++n) {
      bytes.push_back(static_cast<unsigned char>(std::stoi(n->str())));
    }
    ASSERT_EQ(bytes.size(), std::stoul(m[4]));
    const EmbeddedFile file{paths.back(), "", bytes.data(), bytes.size(), std::stoul(m[5])};
    const auto original = std::ranges::find(files, paths.back().substr(1), &std::pair<std::string, std::string>::first);
    ASSERT_NE(original, files.end());
    EXPECT_EQ(decompress(file), original->second) << paths.back();
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/app-icon.svg", "/assets/index-abc.css", "/assets/index-abc.js",
                                             "/index.html"}));

  // An unchanged page leaves the source untouched, so nothing is recompiled.
  const auto written_at = std::filesystem::last_write_time(out);
  std::filesystem::last_write_time(out, written_at - std::chrono::hours(1));
  run = test::run_process({embed, (dir / "page").string(), out.string()});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(std::filesystem::last_write_time(out), written_at - std::chrono::hours(1));
}

TEST(NkEmbed, RefusesAFolderWithoutThePage) {
  test::TempDir dir;
  test::write_file(dir / "page/app.js", "x");
  const std::string embed = test::built_program("nk-embed");
  auto run = test::run_process({embed, (dir / "page").string(), (dir / "out.cpp").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("has no index.html: is the page built?"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));

  run = test::run_process({embed, (dir / "missing").string(), (dir / "out.cpp").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot list"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace nk::page
