#pragma once
// The manifest paths the path rules are tried on, with what the rule answers for the text as it
// stands and what a run (which normalises it first) does with the entry. The rule's tests and
// the whole-run tests share this one table, so no path is tried by the rule alone.
#include <string>
#include <vector>

namespace nk::test {

struct ManifestPathCase {
  std::string path;
  bool check_passes;  // check_manifest_path of the text as it stands
  // Where a run installs the entry, relative to the client folder and to the patch base address;
  // empty when the run refuses the path (or, for "", names the client folder itself).
  std::string installed_as;
};

inline std::vector<ManifestPathCase> manifest_path_cases() {
  using namespace std::string_literals;
  return {
      {"../x", false, ""},
      {"a/../x", false, ""},
      {"a/..b", false, ""},
      {"...", false, ""},
      {"/x", false, ""},
      {"\\x", false, ""},
      {"C:/x", false, ""},
      {"file.dat:stream", false, ""},
      {"data/ETC/x", false, ""},
      {"a\\etc\\b", false, ""},
      {"bin\\etc\\x", false, ""},
      {"a/Etc/", false, ""},
      {"a.txt\0zzz"s, false, ""},
      {"\0"s, false, ""},
      // A folder etc between unlike separators passes the rule as written, but a run normalises
      // first and then meets "/etc/".
      {"bin/etc\\x", true, ""},
      {"a/etc\\x", true, ""},
      {"", true, ""},
      {"etc/x", true, "etc/x"},
      {"data/etcetera/x", true, "data/etcetera/x"},
      {"a/etc", true, "a/etc"},
      {"./a", true, "a"},
      {"a b/ä.pak", true, "a b/ä.pak"},
  };
}

}  // namespace nk::test
