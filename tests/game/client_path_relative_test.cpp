#include "game/client_path_relative.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nk {
namespace {

struct RelativeCase {
  const char* client_dir;
  const char* path;
  std::optional<std::string> expected;
};

TEST(RelativeToClientDir, ComparesComponentsExactlyButTheDriveLetter) {
  const RelativeCase cases[] = {
      {R"(C:\Games\K)", R"(C:\Games\K\bin\a.exe)", "bin/a.exe"},
      {R"(C:\Games\K)", R"(c:\Games\K\bin\a.exe)", "bin/a.exe"},
      {R"(c:\Games\K\)", R"(C:\Games\K\a.exe)", "a.exe"},
      {R"(C:/Games/K)", R"(C:\Games\K\bin64\Kaelis.exe)", "bin64/Kaelis.exe"},
      {R"(C:\Games\K)", R"(C:\games\K\a.exe)", std::nullopt},
      {R"(C:\Games\k)", R"(C:\Games\K\a.exe)", std::nullopt},
      {R"(C:\Games\K)", R"(D:\Games\K\a.exe)", std::nullopt},
      {R"(C:\Games\K)", R"(\Games\K\a.exe)", std::nullopt},
      {R"(C:\Games\K)", R"(C:Games\K\a.exe)", std::nullopt},
      {"/games/k", "/games/k/bin64/Kaelis.exe", "bin64/Kaelis.exe"},
      {"/games/k/", "/games/k//bin64/./Kaelis.exe", "bin64/Kaelis.exe"},
      {"/games/k", "/games/k2/Kaelis.exe", std::nullopt},
      {"/games/k2", "/games/k/Kaelis.exe", std::nullopt},
      {"/games/k", "/games/K/Kaelis.exe", std::nullopt},
      {"/games/k/bin", "/games/k/Kaelis.exe", std::nullopt},
      {"games/k", "/games/k/Kaelis.exe", std::nullopt},
      {"/games/k", "games/k/Kaelis.exe", std::nullopt},
      {"/", "/Kaelis.exe", "Kaelis.exe"},
      {"/games/k", "/games/k", ""},
      {"/games/k", "/games/k/../x.exe", "../x.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client_dir) + " | " + c.path);
    EXPECT_EQ(relative_to_client_dir(c.client_dir, c.path), c.expected);
  }
}

}  // namespace
}  // namespace nk
