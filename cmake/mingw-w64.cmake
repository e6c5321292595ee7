# Cross-builds the Windows x86-64 programs with Debian's mingw-w64 (posix threads, so that
# std::thread exists) and runs the built test programs through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs run on a bare Windows (and under Wine) without mingw's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(NK_WINE wine64 PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(NOT NK_WINE)
  find_program(NK_WINE wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NK_WINE})
endif()
