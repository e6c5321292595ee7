// The temporary folder's partial files, listed once for the disk plan, the clean-up and the
// continued figures: only the launcher's own names, never through a link.
#include "client/plan/held_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/folder/own_names.hpp"
#include "client/plan/download_record.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sets only the path and the size, the two values these tests vary; the other fields keep their
// defaults.
PlannedFile planned(std::string relative, std::uint64_t size) {
  PlannedFile file;
  file.relative = std::move(relative);
  file.size = size;
  return file;
}

// False where this system's tests cannot make a symbolic link (Windows without the right).
bool make_link(const fs::path& target, const fs::path& at) {
  // With an error code the call reports failure instead of throwing, so the caller can skip the
  // test.
  std::error_code ec;
  fs::create_symlink(target, at, ec);
  return !ec;
}

// Two parts lie in the folder, each with its .meta file, but only one belongs to a file still to
// be fetched. The other two names are not parts and have to survive the clean-up.
TEST(HeldParts, OnlyTheLaunchersOwnPartsCountAndTheCleanUpKeepsWhatARunContinues) {
  TempDir temp;
  const std::string kept = part_file_name("data/kept.pak");
  const std::string stale = part_file_name("data/stale.pak");
  write_file(temp / kept, std::string(10, 'k'));
  write_file(temp / (kept + ".meta"), "{}");
  write_file(temp / stale, "s");
  write_file(temp / (stale + ".meta"), "{}");
  write_file(temp / "download-run.json", "{}");
  write_file(temp / "notes.txt", "not ours");

  const HeldParts held = list_held_parts(temp.path());
  // Six files were written and two count: the .meta files, the run record and the notes are not
  // sized as parts.
  EXPECT_EQ(held.part_sizes.size(), 2u);
  EXPECT_EQ(held.held_for(planned("data/kept.pak", 100)), 10u);
  // Ten bytes lie on disk for a file of 8. Without the cap, an unsigned "size minus held" would
  // wrap around to a huge number.
  EXPECT_EQ(held.held_for(planned("data/kept.pak", 8)), 8u) << "never more than the file";
  EXPECT_EQ(held.held_for(planned("data/absent.pak", 5)), 0u);

  // The stale part is missing from this list, and that alone decides its removal, together with
  // its .meta file.
  const PlannedFile work[] = {planned("data/kept.pak", 100)};
  EXPECT_EQ(continued_part_bytes(held, work), 10u);
  remove_stale_parts(temp.path(), held, work);
  EXPECT_TRUE(fs::exists(temp / kept));
  EXPECT_TRUE(fs::exists(temp / (kept + ".meta")));
  EXPECT_FALSE(fs::exists(temp / stale));
  EXPECT_FALSE(fs::exists(temp / (stale + ".meta")));
  EXPECT_TRUE(fs::exists(temp / "download-run.json"));
  EXPECT_TRUE(fs::exists(temp / "notes.txt"));
  // A folder that does not exist gives an empty listing, not a failure.
  EXPECT_TRUE(list_held_parts(temp / "absent").part_names.empty());
}

TEST(HeldParts, ALinkHoldsNothingAndOnlyTheLinkIsCleanedUp) {
  TempDir root;
  TempDir outside;
  write_file(outside / "big", std::string(4096, 'x'));
  // This file has a valid part name, so a listing that went through the linked folder would find
  // something.
  write_file(outside / part_file_name("a.pak"), "abc");
  const std::string linked = part_file_name("data/linked.pak");
  fs::create_directory(root / "temp");
  if (!make_link(outside / "big", root / "temp" / linked) || !make_link(outside.path(), root / "linked")) {
    GTEST_SKIP() << "this system's tests cannot make symbolic links";
  }
  const HeldParts held = list_held_parts(root / "temp");
  // The planned 8192 bytes exceed the target's 4096, so a followed link would show as 4096 and the
  // cap could not hide it.
  EXPECT_EQ(held.held_for(planned("data/linked.pak", 8192)), 0u);
  // With no planned work nothing is continued, so the link counts as stale under its part name.
  remove_stale_parts(root / "temp", held, {});
  EXPECT_FALSE(fs::is_symlink(root / "temp" / linked));
  EXPECT_EQ(read_file(outside / "big"), std::string(4096, 'x')) << "the link went, not its target";

  const HeldParts through_link = list_held_parts(root / "linked");
  EXPECT_TRUE(through_link.part_sizes.empty());
  EXPECT_TRUE(through_link.part_names.empty());
}

}  // namespace
}  // namespace nk
