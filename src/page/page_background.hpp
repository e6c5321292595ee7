#pragma once
// The page's deep background colour (--color-deep in the page's styles): what every host shows
// behind the web view until the page paints, so a start never flashes a white window.
#include <cstdint>

namespace nk::page {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

inline constexpr Rgb kPageBackground{0x06, 0x04, 0x0f};

}  // namespace nk::page
