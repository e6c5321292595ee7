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

# The same layers as on Linux (see the top CMakeLists.txt), each linking only what lies below.
include(cmake/layers.cmake)
nk_check_layers(${CMAKE_SOURCE_DIR}/src)

file(GLOB NK_BASE_SOURCES CONFIGURE_DEPENDS src/core/*.cpp)
# The redirect rule reads addresses with libcurl, which has no mingw build; the WinHTTP client
# follows redirects itself and refuses https to http with the rule's own text.
list(REMOVE_ITEM NK_BASE_SOURCES ${CMAKE_SOURCE_DIR}/src/core/redirect_rule.cpp)
add_library(nk_base STATIC ${NK_BASE_SOURCES})
target_include_directories(nk_base PUBLIC src)
target_compile_definitions(nk_base PUBLIC NK_VERSION="${PROJECT_VERSION}"
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(nk_base PUBLIC nk_win_header_libs PRIVATE nk_warnings)

file(GLOB NK_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*.cpp src/platform/win/*.cpp)
add_library(nk_platform STATIC ${NK_PLATFORM_SOURCES})
target_link_libraries(nk_platform PUBLIC nk_base Threads::Threads
  winhttp bcrypt crypt32 shell32 ole32 uuid PRIVATE nk_warnings)

file(GLOB NK_RULES_SOURCES CONFIGURE_DEPENDS src/config/*.cpp src/client/*.cpp src/game/*.cpp)
add_library(nk_rules STATIC ${NK_RULES_SOURCES})
target_compile_definitions(nk_rules PUBLIC
  NK_SERVER_HOST="${NK_SERVER_HOST}" NK_PORTAL_URL="${NK_PORTAL_URL}")
target_link_libraries(nk_rules PUBLIC nk_platform PRIVATE nk_warnings)

file(GLOB NK_COMMANDS_SOURCES CONFIGURE_DEPENDS src/host/*.cpp)
add_library(nk_commands STATIC ${NK_COMMANDS_SOURCES})
target_link_libraries(nk_commands PUBLIC nk_rules PRIVATE nk_warnings)

# Icon, version block and manifest of a program (windres from mingw-w64).
enable_language(RC)
function(nk_add_program_resources target name description)
  set(NK_RC_NAME ${name})
  set(NK_RC_DESCRIPTION ${description})
  set(NK_RC_ICON ${CMAKE_SOURCE_DIR}/data/windows/launcher.ico)
  set(NK_RC_MANIFEST ${CMAKE_SOURCE_DIR}/data/windows/program.manifest)
  string(REPLACE "." "," NK_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
  configure_file(${CMAKE_SOURCE_DIR}/data/windows/program.rc.in ${CMAKE_BINARY_DIR}/resources/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  set_property(SOURCE ${CMAKE_BINARY_DIR}/resources/${name}.rc APPEND PROPERTY OBJECT_DEPENDS
    ${NK_RC_ICON} ${NK_RC_MANIFEST})
endfunction()

foreach(tool common bridge manifest)
  add_subdirectory(tools/${tool})
endforeach()
nk_add_program_resources(nk-bridge nk-bridge "Norvex Kaelis launcher commands from the command line")
nk_add_program_resources(nk-manifest nk-manifest "Norvex Kaelis client manifest tool")

include(CTest)
if(BUILD_TESTING AND EXISTS ${CMAKE_SOURCE_DIR}/tests/windows.cmake)
  include(tests/windows.cmake)
endif()
