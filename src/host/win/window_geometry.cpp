/*
 * Turns a logical client size into an outer size in physical pixels: scaled first, then framed,
 * then clamped.
 */
#include "host/win/window_geometry.hpp"

#include <algorithm>

namespace nk::win {

SIZE outer_size(int width, int height, UINT dpi, DWORD style, DWORD ex_style, HMONITOR monitor) {
  // USER_DEFAULT_SCREEN_DPI is 96, so 1100 x 720 at 144 dpi becomes 1650 x 1080.
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
  // The frame pushes left and top below zero, hence the differences.
  SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    size.cx = std::min(size.cx, info.rcWork.right - info.rcWork.left);
    size.cy = std::min(size.cy, info.rcWork.bottom - info.rcWork.top);
  }
  return size;
}

}  // namespace nk::win
