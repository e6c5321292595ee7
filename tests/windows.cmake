# The GUI-free test programs of the Windows build, run under Wine by CTest (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR). Included from cmake/windows.cmake.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

set(NK_TESTS ${CMAKE_SOURCE_DIR}/tests)
file(GLOB NK_TEST_SUPPORT CONFIGURE_DEPENDS ${NK_TESTS}/support/*.cpp)
# Started through fork and exec; only the POSIX-only suites use it.
list(FILTER NK_TEST_SUPPORT EXCLUDE REGEX "/run_process.cpp$")
# cpp-httplib is a compiled library in Debian, with no mingw build: the tests that need a
# test HTTP server stay on Linux.
list(FILTER NK_TEST_SUPPORT EXCLUDE REGEX "/test_http_server.cpp$")
# The range-answering file server (update engine tests) is written on POSIX sockets.
list(FILTER NK_TEST_SUPPORT EXCLUDE REGEX "/range_file_server.cpp$")
# nginx is started as a Linux program on POSIX sockets.
list(FILTER NK_TEST_SUPPORT EXCLUDE REGEX "/nginx_server.cpp$")
list(FILTER NK_TEST_SUPPORT EXCLUDE REGEX "_httplib.cpp$")
# Their Winsock counterparts.
file(GLOB NK_TEST_SUPPORT_WIN CONFIGURE_DEPENDS ${NK_TESTS}/support/win/*.cpp)
add_library(nk_test_support STATIC ${NK_TEST_SUPPORT} ${NK_TEST_SUPPORT_WIN})
target_include_directories(nk_test_support PUBLIC ${NK_TESTS})
target_link_libraries(nk_test_support PUBLIC nk_commands GTest::gtest GTest::gmock ws2_32 PRIVATE nk_warnings)
target_compile_definitions(nk_test_support PUBLIC NK_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  NK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# tests/game and tests/tools start POSIX shell scripts and fork servers; on Windows the game
# start, the file manager and the tools are covered by tests/windows and the end-to-end check
# of scripts/test-windows.
set(NK_WINDOWS_TEST_DIRS core config client host windows)
foreach(name ${NK_WINDOWS_TEST_DIRS})
  file(GLOB sources CONFIGURE_DEPENDS ${NK_TESTS}/${name}/*.cpp)
  foreach(source ${sources})
    # Suites on a test server (update_engine_test, delta_test and the client runs against
    # cpp-httplib or the range server), suites that start programs through fork and exec
    # (command_log_test) and suites that call POSIX directly (entry_check_test sets time stamps
    # with utimensat) run on Linux only; the end-to-end check of
    # scripts/test-windows covers the update engine on Windows against nk-devserver.
    file(STRINGS ${source} uses_http_server
         REGEX "httplib|test_http_server|range_file_server|nginx_server|support/run_process|#include <(sys/[a-z]+|unistd)\\.h>")
    if(uses_http_server)
      list(REMOVE_ITEM sources ${source})
    endif()
  endforeach()
  if(NOT sources)
    continue()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE nk_test_support GTest::gtest_main nk_warnings)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "windows;${name}")
endforeach()

# The installer under Wine (tests/windows/installer_test.sh), when it is built.
if(TARGET nk-installer)
  add_test(NAME windows_installer
    COMMAND bash ${NK_TESTS}/windows/installer_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(windows_installer PROPERTIES LABELS "windows;installer" TIMEOUT 600
    ENVIRONMENT "NK_WINE=${NK_WINE}" RUN_SERIAL TRUE)
endif()

# A Windows build that could not check manifest signatures stops at configure time.
add_test(NAME windows_configure_refuses_a_build_without_ed25519
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/configure-without-ed25519 -G Ninja
          -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake -DBUILD_TESTING=OFF
          -DNK_GCRYPT_LIBRARY=${CMAKE_BINARY_DIR}/absent/libgcrypt.a)
set_tests_properties(windows_configure_refuses_a_build_without_ed25519 PROPERTIES LABELS "windows"
  PASS_REGULAR_EXPRESSION "NK_GCRYPT_LIBRARY: libgcrypt for mingw-w64 not found")
