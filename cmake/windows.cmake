# The Windows build (cross-built with cmake/mingw-w64.cmake): the GUI-free libraries, the
# operator tools and their tests. No window (its WebView2 SDK is not part of this build) and
# so no page table. libcurl, OpenSSL and Brotli have no mingw build in Debian; the system's
# WinHTTP and BCrypt take their place.

# Header-only libraries come from the Debian packages' headers, exposed one folder each so
# the cross compiler never sees the host's C library headers in /usr/include.
set(NK_WIN_HEADERS ${CMAKE_BINARY_DIR}/win-headers)
file(MAKE_DIRECTORY ${NK_WIN_HEADERS})
foreach(entry nlohmann fmt httplib.h)
  if(NOT EXISTS ${NK_WIN_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${NK_WIN_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(nk_win_header_libs INTERFACE)
target_include_directories(nk_win_header_libs SYSTEM INTERFACE ${NK_WIN_HEADERS})
target_compile_definitions(nk_win_header_libs INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json ALIAS nk_win_header_libs)
add_library(fmt::fmt ALIAS nk_win_header_libs)
find_package(Threads REQUIRED)

# Ed25519 (CNG has none) from Debian's libgcrypt-mingw-w64-dev, linked statically. Without it
# the launcher could check no manifest signature, so the build stops here instead of making one.
find_library(NK_GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt)
find_library(NK_GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error)
foreach(library NK_GCRYPT_LIBRARY NK_GPG_ERROR_LIBRARY)
  if(NOT ${library} OR NOT EXISTS "${${library}}")
    message(FATAL_ERROR "${library}: libgcrypt for mingw-w64 not found (${${library}}); the Windows launcher "
      "needs it to check manifest signatures (Ed25519). Install libgcrypt-mingw-w64-dev (scripts/setup).")
  endif()
endforeach()

# What the shared layer libraries of the top CMakeLists.txt need on Windows.
set(NK_OS_DIR win)
set(NK_OS_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
set(NK_OS_LIBS winhttp bcrypt crypt32 shell32 ole32 uuid rstrtmgr ${NK_GCRYPT_LIBRARY} ${NK_GPG_ERROR_LIBRARY} ws2_32)
