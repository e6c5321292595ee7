// The install folder's pointer and the stub's choice of version at each start: a version that
// marks its start keeps being started and lets its predecessor go; one that never marks it is
// abandoned after two starts for the version before it, and never offered again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "self_update/install_layout.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each start test lays out an install in a TempDir and plays the stub by calling
// choose_launcher_version once per start. Such a call is more than a read: starts without a mark
// add up in the install folder between calls, so the number and order of calls matter.
// mark_launcher_started plays the launcher that came up well, and its place between the starts
// decides whether a version is kept or abandoned. The remaining tests cover a damaged pointer,
// finding the install root from a launcher's path and swapping the stub.
LauncherVersion version(std::string_view text) { return parse_launcher_version(text).value(); }

// An install with these versions in versions\ and the pointer on `current` (and `previous`).
void lay_out(const fs::path& root, std::initializer_list<std::string_view> installed, std::string_view current,
             std::optional<std::string_view> previous) {
  for (const std::string_view v : installed) {
    fs::create_directories(version_folder(root, version(v)));
    test::write_file(version_folder(root, version(v)) / std::string(kLauncherFileName), "MZ " + std::string(v));
  }
  LauncherPointer pointer{version(current), std::nullopt};
  if (previous) pointer.previous = version(*previous);
  // ASSERT_TRUE returns from this helper alone, which therefore has to be void; the calling test
  // carries on after a failure.
  ASSERT_TRUE(write_launcher_pointer(root, pointer));
}

// Counts as one start of the install, so an extra call changes what the next one answers. It uses
// EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value; a failed
// choice gives an empty text.
std::string started(const fs::path& root) {
  auto choice = choose_launcher_version(root);
  EXPECT_TRUE(choice) << choice.error();
  return choice ? choice->version.text() : "";
}

TEST(LauncherStartChoice, AVersionThatNeverMarksItsStartFallsBackAfterTwoStartsAndIsNotTakenAgain) {
  TempDir dir;
  lay_out(dir.path(), {"1.0.0", "1.1.0"}, "1.1.0", "1.0.0");
  // Gives the older version its mark beforehand, so that after the fallback it isn't itself held
  // to two starts.
  ASSERT_TRUE(mark_launcher_started(dir.path(), version("1.0.0")));

  EXPECT_EQ(started(dir.path()), "1.1.0");
  EXPECT_EQ(started(dir.path()), "1.1.0");
  // Called directly because started() would hide `abandoned`, which names the version given up by
  // this very call.
  auto third = choose_launcher_version(dir.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->version.text(), "1.0.0");
  EXPECT_EQ(third->abandoned, version("1.1.0"));
  EXPECT_EQ(read_launcher_pointer(dir.path())->current, version("1.0.0"));
  // The fallback becomes current and nothing takes its place as previous, so the abandoned version
  // isn't kept as a way back.
  EXPECT_FALSE(read_launcher_pointer(dir.path())->previous);
  EXPECT_EQ(abandoned_launcher_versions(dir.path()), std::set<LauncherVersion>{version("1.1.0")});
  // The version before it proved itself earlier and goes on being started.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(started(dir.path()), "1.0.0");
}

TEST(LauncherStartChoice, AVersionThatMarksItsStartStaysAndItsPredecessorIsRemoved) {
  TempDir dir;
  lay_out(dir.path(), {"1.0.0", "1.1.0"}, "1.1.0", "1.0.0");
  ASSERT_TRUE(mark_launcher_started(dir.path(), version("1.0.0")));
  EXPECT_EQ(started(dir.path()), "1.1.0");
  EXPECT_EQ(started(dir.path()), "1.1.0");
  // Its second start marked it, in time.
  ASSERT_TRUE(mark_launcher_started(dir.path(), version("1.1.0")));
  // Starts three to five of this version: without the mark the first of them would already have
  // fallen back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(started(dir.path()), "1.1.0");
  EXPECT_FALSE(fs::exists(version_folder(dir.path(), version("1.0.0"))));
  EXPECT_TRUE(fs::exists(version_folder(dir.path(), version("1.1.0")) / std::string(kLauncherFileName)));
  EXPECT_FALSE(read_launcher_pointer(dir.path())->previous);
  EXPECT_TRUE(abandoned_launcher_versions(dir.path()).empty());
}

// Falling back needs a previous version whose folder exists. In the second case the pointer still
// names 1.0.0, but only 1.1.0 is installed.
TEST(LauncherStartChoice, WithNothingToFallBackToTheOnlyVersionIsStartedAgain) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> installed;
    std::optional<std::string_view> previous;
  };
  const Case cases[] = {
      {"a first install", {"1.0.0"}, std::nullopt},
      {"the previous version's folder is gone", {"1.1.0"}, "1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string_view only = *c.installed.begin();
    lay_out(dir.path(), c.installed, only, c.previous);
    // Four starts without a mark, two past the usual limit, and still the same version.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(started(dir.path()), only);
    EXPECT_TRUE(abandoned_launcher_versions(dir.path()).empty());
  }
}

TEST(LauncherPointer, ADamagedPointerIsRefusedWithItsText) {
  // In order: empty, a version of two parts, a third line, a path in place of a version, and a
  // good first line with a bad second.
  for (const char* text : {"", "1.1\n", "1.1.0\n1.0.0\n0.9.0\n", "..\\..\\x\n", "1.1.0\nnot\n"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    test::write_file(dir / "launcher-version", text);
    auto choice = choose_launcher_version(dir.path());
    ASSERT_FALSE(choice);
    EXPECT_EQ(choice.error(), kPointerDamaged);
  }
  TempDir empty;
  // A missing pointer gives the same error as a damaged one.
  EXPECT_EQ(choose_launcher_version(empty.path()).error(), kPointerDamaged);
}

TEST(LauncherInstallRoot, OnlyALauncherInsideVersionsOfAnInstallHasOne) {
  TempDir dir;
  lay_out(dir.path(), {"1.2.0"}, "1.2.0", std::nullopt);
  const fs::path launcher = version_folder(dir.path(), version("1.2.0")) / std::string(kLauncherFileName);
  EXPECT_EQ(launcher_install_root(launcher), dir.path());
  EXPECT_FALSE(launcher_install_root(dir / "norvex-kaelis.exe"));
  // "latest" sits at the right depth but doesn't read as a version.
  EXPECT_FALSE(launcher_install_root(dir / "versions" / "latest" / "norvex-kaelis.exe"));
  fs::remove(dir / "launcher-version");
  // The same path that had a root above loses it once the pointer file is gone, so the folder
  // layout alone isn't enough.
  EXPECT_FALSE(launcher_install_root(launcher));
}

TEST(StubReplacement, TheOldStubIsRenamedAsideAndRemovedLater) {
  TempDir dir;
  test::write_file(dir / std::string(kStubFileName), "old stub");
  test::write_file(dir / "new-stub.exe", "new stub");
  ASSERT_TRUE(replace_stub(dir.path(), dir / "new-stub.exe"));
  EXPECT_EQ(test::read_file(dir / std::string(kStubFileName)), "new stub");
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // The dot at the end of the prefix keeps the stub itself out of the list.
    if (name.starts_with("norvex-kaelis.exe.")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0], ::testing::StartsWith("norvex-kaelis.exe.old-"));
  EXPECT_EQ(test::read_file(dir / aside[0]), "old stub");

  // The same stub again changes nothing.
  ASSERT_TRUE(replace_stub(dir.path(), dir / "new-stub.exe"));
  // Has to clear the renamed stub but spare the one in use.
  remove_replaced_stubs(dir.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  // new-stub.exe is still there, so replacing the stub copies its source and doesn't move it.
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("norvex-kaelis.exe", "new-stub.exe"));
}

}  // namespace
}  // namespace nk
