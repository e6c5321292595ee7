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
set(NK_WINDOWS_TEST_DIRS core config client host self_update windows)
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
  # Listed under Wine when CTest starts, not after each link: the build needs no Wine.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS "windows;${name}")
endforeach()

# The default settings' tests compare against the server the build was made for.
if(TARGET test_config)
  target_compile_definitions(test_config PRIVATE NK_SERVER_HOST="${NK_SERVER_HOST}")
endif()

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

# The window (norvex-kaelis.exe) under Wine: the stand-in WebView2 runtime, laid out as a
# fixed-version runtime folder for the real WebView2Loader.dll to load, a stand-in browser, and
# the scenarios of tests/windows/window. One CTest test, as the launcher allows one instance.
if(TARGET norvex-kaelis)
  set(standin_dir ${CMAKE_BINARY_DIR}/webview2-standin)
  file(GLOB standin_sources CONFIGURE_DEPENDS ${NK_TESTS}/windows/webview2_standin/*.cpp)
  set(NK_RC_NAME EmbeddedBrowserWebView)
  configure_file(${NK_TESTS}/windows/webview2_standin/version.rc.in ${CMAKE_BINARY_DIR}/resources/standin.rc @ONLY)
  add_library(webview2_standin SHARED ${standin_sources} ${CMAKE_BINARY_DIR}/resources/standin.rc)
  target_include_directories(webview2_standin PRIVATE ${NK_TESTS}/windows)
  target_link_libraries(webview2_standin PRIVATE nk_webview2_sdk ole32 uuid user32 nk_warnings)
  # As the programs are: no mingw runtime DLLs to find beside it.
  target_link_options(webview2_standin PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(webview2_standin PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${standin_dir}/EBWebView/x64)

  add_executable(url_recorder ${NK_TESTS}/windows/window/url_recorder.cpp)
  target_link_libraries(url_recorder PRIVATE shell32 nk_warnings)

  add_executable(test_window ${NK_TESTS}/windows/window/window_test.cpp)
  target_link_libraries(test_window PRIVATE nk_commands GTest::gtest_main advapi32 user32 nk_warnings)
  target_compile_definitions(test_window PRIVATE NK_WINDOW_TEST_BIN="Z:${CMAKE_BINARY_DIR}/bin"
    NK_WINDOW_TEST_RUNTIME="Z:${standin_dir}" NK_WINDOW_TEST_PAGE="Z:${NK_PAGE_DIST_DIR}")
  add_dependencies(test_window norvex-kaelis webview2_standin url_recorder)
  add_test(NAME window COMMAND test_window)
  if(TEST windows_installer)
    string(REPLACE "/" "\\" standin_native "Z:${standin_dir}")
    set_property(TEST windows_installer APPEND PROPERTY ENVIRONMENT "NK_WEBVIEW2_RUNTIME=${standin_native}")
  endif()
  set_tests_properties(window PROPERTIES LABELS "windows;window" RUN_SERIAL TRUE TIMEOUT 600)
endif()

# The stub (norvex-kaelis-stub.exe) with stand-in launcher versions: tests/windows/launcher_stub_test.cpp.
add_executable(fake_launcher WIN32 ${NK_TESTS}/windows/stub/fake_launcher.cpp)
target_link_libraries(fake_launcher PRIVATE nk_rules nk_warnings)
add_dependencies(test_windows norvex-kaelis-stub fake_launcher)
target_compile_definitions(test_windows PRIVATE NK_STUB_PROGRAM="Z:${CMAKE_BINARY_DIR}/bin/norvex-kaelis-stub.exe"
  NK_FAKE_LAUNCHER="Z:${CMAKE_BINARY_DIR}/bin/fake_launcher.exe")
