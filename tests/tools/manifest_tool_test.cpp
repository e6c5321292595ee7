#include <sys/stat.h>

#include <gtest/gtest.h>

#include "client/chunks/chunk_index.hpp"
#include "client/manifest/manifest.hpp"
#include "client/folder/manifest_paths.hpp"
#include "core/json.hpp"
#include "platform/sha256.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

test::ProcessResult nk_manifest(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::built_program("nk-manifest")};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv);
}

void make_executable(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
}

TEST(NkManifestBuild, WritesTheSortedManifestWithoutTheLauncherFolders) {
  test::TempDir client;
  test::write_file(client / "b.txt", "abc");
  test::write_file(client / "a/z.bin", std::string(1000, '\0'));
  test::write_file(client / "a/run.sh", "#!/bin/sh\n");
  make_executable(client / "a/run.sh");
  test::write_file(client / "C.txt", "");
  test::write_file(client / "etc/hosts", "top-level etc is a plain folder name");
  test::write_file(client / ".tmp_download/ba7816bf8f01cfea.part", "partial");
  test::write_file(client / "_backup_before_update/2025-03-07_09-05-01/b.txt", "old");
  test::write_file(client / "data/.tmp_download/kept.dat", "only the top-level one is the launcher's");
  fs::create_directories(client / "empty/folder");

  const auto first = nk_manifest({"build", client.str(), "-q"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // Sorted by the bytes of the path (upper case first), "/" separators, lower-case digests.
  EXPECT_EQ(first.out,
            R"({"files":[)"
            R"({"path":"C.txt","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0},)"
            R"({"path":"a/run.sh","sha256":"a8076d3d28d21e02012b20eaf7dbf75409a6277134439025f282e368e3305abf","size":10,"executable":true},)"
            R"({"path":"a/z.bin","sha256":"541b3e9daa09b20bf85fa273e5cbd3e80185aa4ec298e765db87742b70138a53","size":1000},)"
            R"({"path":"b.txt","sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3},)"
            R"({"path":"data/.tmp_download/kept.dat","sha256":"463f12411a6084e91e8eb41f10e1f5faede92238cd67850629ee58baa1f26d4c","size":40},)"
            R"({"path":"etc/hosts","sha256":"fe2d2330d548b62c9eb4b685cc51bc0549de86db5f4e151326fddf84939bbed5","size":36}]})"
            "\n");

  // The launcher's reader takes it, with the execute flag.
  const auto doc = manifest_from_text(first.out);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE(doc->files[1].executable);
  EXPECT_FALSE(doc->files[0].executable);

  // Reproducible, and the same with -o; a manifest written into the folder is not listed in it.
  EXPECT_EQ(nk_manifest({"build", client.str(), "-q"}).out, first.out);
  for (int round = 0; round < 2; ++round) {
    const auto written = nk_manifest({"build", client.str(), "-o", (client / "manifest.json").string(), "-q"});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(test::read_file(client / "manifest.json"), first.out);
  }
}

TEST(NkManifestBuild, RefusesNamesTheLauncherWouldRefuse) {
  // Windows' names too, wherever the client is published.
  const std::vector<std::string> bad_names = {"a:b",     "data/etc/passwd", "data/ETC/x", "a..b",   "x/..hidden",
                                              "back\\slash", "CON.txt",       "data/Aux/x", "lpt3",   "a?b",
                                              "pipe|x",  "tab\tname"};
  for (const std::string& name : bad_names) {
    SCOPED_TRACE(name);
    test::TempDir client;
    test::write_file(client / "good.txt", "good");
    test::write_file(client / name, "bad");
    const auto result = nk_manifest({"build", client.str(), "-o", (client.path().parent_path() / "m.json").string()});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    if (name != "back\\slash") {
      EXPECT_NE(result.err.find(kBadManifestPath), std::string::npos) << result.err;
    }
  }
  // Names Windows opens as one file: the second of each pair is named with the first.
  {
    test::TempDir client;
    for (const char* name : {"Data/x", "data/X", "README.TXT", "readme.txt", "Ёж.txt", "ёЖ.txt", "a", "a."}) {
      test::write_file(client / name, name);
    }
    const auto result = nk_manifest({"build", client.str(), "-q"});
    EXPECT_EQ(result.exit_code, 2);
    for (const char* line : {"data/X: the same file as Data/x on Windows", "readme.txt: the same file as README.TXT",
                             "ёЖ.txt: the same file as Ёж.txt", "a.: the same file as a on Windows"}) {
      EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    }
    EXPECT_EQ(result.out, "");
  }
  // Names the rules let through (a leading etc, etc inside a longer name).
  test::TempDir client;
  test::write_file(client / "etc/x", "1");
  test::write_file(client / "data/etcetera/x", "2");
  test::write_file(client / "data/.hidden", "3");
  EXPECT_EQ(nk_manifest({"build", client.str(), "-q"}).exit_code, 0);
}

TEST(NkManifestBuild, ChunksNamesAnIndexForEachLargeFileAndRenewsOnesItCannotUse) {
  test::TempDir client;
  std::string big(5 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::write_file(client / "data/big.pak", big);
  test::write_file(client / "small.txt", "small");
  const std::string sha = platform::sha256_hex(big);
  // An index of the older format under the right name, and one of content no longer published.
  test::write_file(client / ".chunks" / sha, "NKCHUNK1 left by an older build");
  test::write_file(client / ".chunks/00stale", "stale");

  const auto built = nk_manifest({"build", client.str(), "-q", "--chunks"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const auto doc = manifest_from_text(built.out);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->files.size(), 2u);
  EXPECT_EQ(doc->files[0].path, "data/big.pak");
  ASSERT_TRUE(doc->files[0].chunks);
  EXPECT_EQ(*doc->files[0].chunks, ".chunks/" + sha);
  EXPECT_FALSE(doc->files[1].chunks);
  EXPECT_FALSE(fs::exists(client / ".chunks/00stale"));

  const auto published = decode_chunk_index(test::read_file(client / ".chunks" / sha));
  ASSERT_TRUE(published) << published.error();
  const auto made_here = index_file(client / "data/big.pak");
  ASSERT_TRUE(made_here);
  EXPECT_EQ(platform::to_hex(published->file_digest), sha);
  ASSERT_EQ(published->chunks.size(), made_here->chunks.size());
  EXPECT_EQ(published->chunks.back().digest, made_here->chunks.back().digest);
}

TEST(NkManifestCheck, ReportsMissingAndDifferingFilesLikeTheLauncher) {
  test::TempDir root;
  const fs::path client = root / "client";
  test::write_file(client / "data/a.pak", "aaaa");
  test::write_file(client / "data/b.pak", "bbbb");
  test::write_file(client / "c.txt", "c");
  const std::string manifest = (root / "manifest.json").string();
  ASSERT_EQ(nk_manifest({"build", client.string(), "-o", manifest, "-q"}).exit_code, 0);

  auto result = nk_manifest({"check", client.string(), manifest, "-q"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "3 files: 3 ok, 0 missing, 0 modified (0.0 MB to download)\n");

  test::write_file(client / "data/a.pak", "AAAA");
  fs::remove(client / "c.txt");
  test::write_file(client / "extra.txt", "not in the manifest");
  result = nk_manifest({"check", client.string(), manifest, "-q"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out,
            "missing  c.txt\n"
            "modified data/a.pak\n"
            "3 files: 1 ok, 1 missing, 1 modified (0.0 MB to download)\n");

  // The launcher's reading rules: upper-case and padded digests match; bad paths stop the check.
  test::write_file(root / "loose.json",
                   R"({"files":[["data/b.pak"," 81CC5B17018674B401B42F35BA07BB79E211239C23BFFE658DA1577E3E646877\n",4]]})");
  result = nk_manifest({"check", client.string(), (root / "loose.json").string(), "-q"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  test::write_file(root / "bad.json", R"({"files":[{"path":"../c.txt","sha256":"00"}]})");
  result = nk_manifest({"check", client.string(), (root / "bad.json").string(), "-q"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find(kBadManifestPath), std::string::npos) << result.err;
  test::write_file(root / "broken.json", R"({"files":[{"path":"c.txt"}]})");
  result = nk_manifest({"check", client.string(), (root / "broken.json").string(), "-q"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("sha256"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace nk
