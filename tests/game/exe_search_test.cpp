#include "game/exe_search.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/folder/folder_exists.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

struct SearchCase {
  const char* name;
  std::vector<std::string> files;    // relative paths of (empty) files to create
  std::vector<std::string> folders;  // relative paths of extra empty folders
  std::optional<std::string> expected;
};

TEST(FindGameExe, AnswersTheFirstClientInSearchOrder) {
  const std::vector<SearchCase> cases = {
      {"a client at the top beats a deeper one", {"bin64/Kaelis.exe", "Kaelis.exe"}, {}, "Kaelis.exe"},
      {"extension in any case, other files are no candidates",
       {"bin64/kaelisgame.EXE", "Kaelis.bin", "Kaelis.exe.bak", "bin64/Kaelis.exe.bak"}, {},
       "bin64/kaelisgame.EXE"},
      {"name matched in any case", {"Data/NorvexKAELIS.eXe"}, {}, "Data/NorvexKAELIS.eXe"},
      {"files of a folder before its subfolders", {"a/b/Kaelis.exe", "a/Kaelis_setup.exe"}, {},
       "a/Kaelis_setup.exe"},
      {"six levels down is searched", {"1/2/3/4/5/6/Kaelis.exe"}, {}, "1/2/3/4/5/6/Kaelis.exe"},
      {"seven levels down is not", {"1/2/3/4/5/6/7/Kaelis.exe"}, {}, std::nullopt},
      {"nothing matches", {"game.exe", "kaelis/launcher.exe", "bin/kaelis.dll", "KAELIS"}, {"empty"},
       std::nullopt},
      {"a folder named like a client is no client", {"Kaelis.exe/readme.txt"}, {}, std::nullopt},
      {"an empty client folder", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& file : c.files) test::write_file(dir / file, "");
    for (const auto& folder : c.folders) fs::create_directories(dir / folder);
    const auto found = find_game_exe(dir.str());
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, c.expected);
  }
}

// The count decides whether the page may store the executable unasked: two candidates are two,
// found in the order find_game_exe answers the first of them.
TEST(FindGameExe, CandidatesAreCountedUpToTheLimit) {
  test::TempDir dir;
  test::write_file(dir / "bin64/Kaelis.exe", "");
  EXPECT_EQ(find_game_exes(dir.str(), 2).value(), std::vector<std::string>{"bin64/Kaelis.exe"});
  test::write_file(dir / "Kaelis.exe", "");
  EXPECT_EQ(find_game_exes(dir.str(), 2).value(), (std::vector<std::string>{"Kaelis.exe", "bin64/Kaelis.exe"}));
  EXPECT_EQ(find_game_exes(dir.str(), 1).value(), std::vector<std::string>{"Kaelis.exe"});
  EXPECT_EQ(find_game_exes((dir / "absent").string(), 2).error(), find_game_exe((dir / "absent").string()).error());
}

TEST(FindGameExe, FollowsLinksOnlyInsideTheClientFolder) {
  test::TempDir outside;
  test::write_file(outside / "x/Kaelis.exe", "");
  test::write_file(outside / "Other.exe", "");
  test::TempDir dir;
  // A link to a folder elsewhere, to the root of the system, to a program elsewhere: never
  // entered, never answered.
  fs::create_directory_symlink(outside.path(), dir / "linked");
  fs::create_directory_symlink("/", dir / "root");
  fs::create_symlink(outside / "Other.exe", dir / "Kaelis.exe");
  auto found = find_game_exe(dir.str());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::nullopt);

  // A data folder the player moved and linked back in stays searched, as long as the link
  // leads inside the client folder; so does a link to a program inside it.
  test::TempDir moved;
  test::write_file(moved / "store/bin64/Kaelis.exe", "");
  fs::create_directory_symlink(moved / "store/bin64", moved / "bin");
  found = find_game_exe(moved.str());
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_TRUE(**found == "bin/Kaelis.exe" || **found == "store/bin64/Kaelis.exe") << **found;
  test::TempDir file_link;
  test::write_file(file_link / "data/game.bin", "");
  fs::create_symlink(file_link / "data/game.bin", file_link / "Kaelis.exe");
  found = find_game_exe(file_link.str());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::optional<std::string>("Kaelis.exe"));
}

TEST(FindGameExe, EntersNoFolderTwice) {
  // Thirty links to "." would make 30^6 (729 million) folders for a walk bounded only by the
  // depth limit; entering each folder once, it ends at once.
  test::TempDir dir;
  for (int i = 0; i < 30; ++i) fs::create_directory_symlink(".", dir / ("here" + std::to_string(i)));
  fs::create_directory(dir / "a");
  fs::create_directory_symlink("..", dir / "a/up");
  auto found = find_game_exe(dir.str());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::nullopt);
}

TEST(FindGameExe, StopsInLinkLoops) {
  // Links back to the client folder at every level: each folder is entered once, and the
  // walk finds nothing.
  test::TempDir loop;
  fs::create_directory(loop / "a");
  fs::create_directory_symlink("..", loop / "a/up");
  fs::create_directory_symlink(".", loop / "a/here");
  fs::create_directory_symlink(loop.path(), loop / "root");
  auto found = find_game_exe(loop.str());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::nullopt);

  // A link that leads nowhere is skipped as a file, and does not stop the search.
  test::TempDir dangling;
  fs::create_directory_symlink(dangling / "gone", dangling / "bin");
  test::write_file(dangling / "sub/Kaelis.exe", "");
  found = find_game_exe(dangling.str());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::optional<std::string>("sub/Kaelis.exe"));
}

TEST(FindGameExe, RefusesWhatIsNoFolder) {
  test::TempDir dir;
  test::write_file(dir / "file", "");
  fs::create_directory_symlink(dir / "gone", dir / "dangling");
  for (const std::string& client_dir :
       {std::string(), (dir / "missing").string(), (dir / "file").string(), (dir / "dangling").string()}) {
    SCOPED_TRACE(client_dir);
    const auto found = find_game_exe(client_dir);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), kClientDirNotFound);
  }
}

// The search's answer as one line: "ok:VALUE", "none" or "err:TEXT".
std::string search_outcome(const std::string& client_dir) {
  const auto found = find_game_exe(client_dir);
  if (!found) return "err:" + found.error();
  return *found ? "ok:" + **found : "none";
}

// Runs the search as an unprivileged user, since root lists folders whatever their rights.
std::string search_outcome_unprivileged(const std::string& client_dir) {
  if (::geteuid() != 0) return search_outcome(client_dir);
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const std::string outcome = search_outcome(client_dir);
    const bool written = ::write(ends[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(ends[1]);
  std::string outcome;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) outcome.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return outcome;
}

TEST(FindGameExe, FailsAsAWholeWhenAFolderCannotBeListed) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directories(dir / "bin64/locked");
  test::write_file(dir / "bin64/locked/Kaelis.exe", "");
  test::write_file(dir / "readme.txt", "");
  // The same tree, first with, then without the rights to the locked folder.
  ASSERT_EQ(search_outcome_unprivileged(dir.str()), "ok:bin64/locked/Kaelis.exe");
  fs::permissions(dir / "bin64/locked", fs::perms::none);
  EXPECT_EQ(search_outcome_unprivileged(dir.str()), "err:Permission denied (os error 13)");
  // A client folder that can be entered but not listed fails the same way.
  fs::permissions(dir.path(), fs::perms(0711));
  EXPECT_EQ(search_outcome_unprivileged(dir.str()), "err:Permission denied (os error 13)");
}

TEST(FindGameExe, AnUnlistableFolderFailsEvenWithAClientElsewhere) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directory(dir / "p");
  fs::create_directory(dir / "q");
  // The subfolder the system lists last is entered first: lock that one, and give the other
  // one a client that a search skipping the locked folder would find.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(entry.path().filename().string());
  ASSERT_EQ(listed.size(), 2u);
  test::write_file(dir / listed.front() / "Kaelis.exe", "");
  fs::permissions(dir / listed.back(), fs::perms::none);
  EXPECT_EQ(search_outcome_unprivileged(dir.str()), "err:Permission denied (os error 13)");
}

TEST(GameExeName, NeedsTheExeExtensionAndKaelisInTheName) {
  EXPECT_TRUE(is_game_exe_name("Kaelis.exe"));
  EXPECT_TRUE(is_game_exe_name("NorvexKaelis.Exe"));
  EXPECT_TRUE(is_game_exe_name("kaelis.setup.EXE"));
  EXPECT_FALSE(is_game_exe_name("Kaelis.exe.bak"));
  EXPECT_FALSE(is_game_exe_name("Kaelis.bin"));
  EXPECT_FALSE(is_game_exe_name("Kaelisexe"));
  EXPECT_FALSE(is_game_exe_name("Kael1s.exe"));
  EXPECT_FALSE(is_game_exe_name("Kaelis.exe "));
}

}  // namespace
}  // namespace nk
