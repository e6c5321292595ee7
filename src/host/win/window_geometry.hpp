#pragma once
// The window's sizes: inner (client) sizes in logical pixels, scaled to the window's DPI and
// grown by its frame, never larger than the work area of the monitor it is on.
#include <windows.h>

namespace nk::win {

inline constexpr int kInnerWidth = 1100;
inline constexpr int kInnerHeight = 720;
inline constexpr int kMinInnerWidth = 960;
inline constexpr int kMinInnerHeight = 600;

// The outer size for an inner size of `width` x `height` logical pixels at `dpi` with `style`,
// clamped to the work area of `monitor`.
SIZE outer_size(int width, int height, UINT dpi, DWORD style, DWORD ex_style, HMONITOR monitor);

}  // namespace nk::win
