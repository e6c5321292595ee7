# The Windows programs (nk-bridge.exe, nk-manifest.exe) with their resources, and the tests
# that run under Wine; included by the top CMakeLists.txt after the layer libraries.
# Icon, version block and manifest of a program (windres from mingw-w64); the manifest is
# data/windows/program.manifest unless a fourth argument names another.
enable_language(RC)
function(nk_add_program_resources target name description)
  set(NK_RC_NAME ${name})
  set(NK_RC_DESCRIPTION ${description})
  set(NK_RC_ICON ${CMAKE_SOURCE_DIR}/data/windows/launcher.ico)
  set(NK_RC_MANIFEST ${CMAKE_SOURCE_DIR}/data/windows/program.manifest)
  if(ARGC GREATER 3)
    set(NK_RC_MANIFEST ${ARGV3})
  endif()
  string(REPLACE "." "," NK_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
  configure_file(${CMAKE_SOURCE_DIR}/data/windows/program.rc.in ${CMAKE_BINARY_DIR}/resources/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  set_property(SOURCE ${CMAKE_BINARY_DIR}/resources/${name}.rc APPEND PROPERTY OBJECT_DEPENDS
    ${NK_RC_ICON} ${NK_RC_MANIFEST})
endfunction()

# The embedded page's table and the rules of serving it, for the window; its files are stored,
# not Brotli-compressed (no Brotli for mingw).
add_library(nk_page_table STATIC src/page/page_table.cpp src/page/navigation.cpp
  src/page/page_request.cpp src/page/host_scripts.cpp src/page/unpack_stored.cpp)
target_link_libraries(nk_page_table PUBLIC nk_base PRIVATE nk_warnings)

foreach(tool common bridge manifest)
  add_subdirectory(tools/${tool})
endforeach()
nk_add_program_resources(nk-bridge nk-bridge "Norvex Kaelis launcher commands from the command line")
nk_add_program_resources(nk-manifest nk-manifest "Norvex Kaelis client manifest tool")

# The stub the shortcuts start (installed as norvex-kaelis.exe at the top of the install folder);
# it starts the launcher version the install's pointer names.
add_executable(norvex-kaelis-stub WIN32 src/stub/stub_win.cpp)
target_link_libraries(norvex-kaelis-stub PRIVATE nk_rules user32 nk_warnings)
nk_add_program_resources(norvex-kaelis-stub norvex-kaelis-stub "Norvex Kaelis")

# The plain WinHTTP loop bench/windows measures nk-bridge.exe's download against (not installed).
add_executable(nk-bench-winhttp-floor EXCLUDE_FROM_ALL bench/winhttp_floor.c)
target_link_libraries(nk-bench-winhttp-floor PRIVATE winhttp)
target_link_options(nk-bench-winhttp-floor PRIVATE -municode)

# The window, when the WebView2 SDK could be restored (cmake/webview2-sdk.cmake).
include(cmake/webview2-sdk.cmake)
if(NK_WEBVIEW2_INCLUDE)
  add_subdirectory(src/host/win)
endif()

# The per-user installer and the portable zip of the same files (packaging/windows/), when
# Debian's nsis is there. The window (norvex-kaelis.exe with WebView2Loader.dll) is what the
# shortcuts start once it is built; until then the command-line program stands in for it.
find_program(NK_MAKENSIS makensis)
if(NK_MAKENSIS)
  set(NK_INSTALLER_FILES $<TARGET_FILE:nk-bridge>)
  set(NK_INSTALLER_DEPENDS nk-bridge)
  set(NK_INSTALLER_MAIN nk-bridge.exe)
  if(TARGET norvex-kaelis)
    list(PREPEND NK_INSTALLER_FILES $<TARGET_FILE:norvex-kaelis>)
    list(APPEND NK_INSTALLER_DEPENDS norvex-kaelis)
    set(NK_INSTALLER_MAIN norvex-kaelis.exe)
    # The window's build puts the SDK's loader beside it.
    list(APPEND NK_INSTALLER_FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll)
    # The shortcuts start the stub, which starts the version the install's pointer names.
    set(NK_INSTALLER_STUB $<TARGET_FILE:norvex-kaelis-stub>)
    list(APPEND NK_INSTALLER_DEPENDS norvex-kaelis-stub)
  endif()
  # A build with debug information (the tested one) puts its programs into the installer
  # stripped, as a release carries them, and packs with zlib: LZMA takes a while. A release's
  # programs are linked stripped and left as they are (an operator may have signed them).
  set(NK_INSTALLER_COMPRESSOR zlib)
  set(NK_INSTALLER_STRIP ${CMAKE_STRIP})
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(NK_INSTALLER_COMPRESSOR "")
    set(NK_INSTALLER_STRIP "")
  endif()
  set(NK_INSTALLER ${CMAKE_BINARY_DIR}/NorvexKaelisLauncher-${PROJECT_VERSION}-setup.exe)
  set(NK_PORTABLE_ZIP ${CMAKE_BINARY_DIR}/NorvexKaelisLauncher-${PROJECT_VERSION}-portable.zip)
  add_custom_command(OUTPUT ${NK_INSTALLER} ${NK_PORTABLE_ZIP}
    COMMAND ${CMAKE_COMMAND} "-DFILES=${NK_INSTALLER_FILES}" -DMAIN_EXE=${NK_INSTALLER_MAIN} "-DSTUB=${NK_INSTALLER_STUB}"
            -DVERSION=${PROJECT_VERSION} -DICON=${CMAKE_SOURCE_DIR}/data/windows/launcher.ico
            -DMAKENSIS=${NK_MAKENSIS} -DSCRIPT=${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
            -DSTAGE=${CMAKE_BINARY_DIR}/installer -DINSTALLER=${NK_INSTALLER} -DZIP=${NK_PORTABLE_ZIP}
            -DCOMPRESSOR=${NK_INSTALLER_COMPRESSOR} -DSTRIP=${NK_INSTALLER_STRIP}
            -P ${CMAKE_SOURCE_DIR}/packaging/windows/make_installer.cmake
    DEPENDS ${NK_INSTALLER_DEPENDS} ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
            ${CMAKE_SOURCE_DIR}/packaging/windows/make_installer.cmake ${CMAKE_SOURCE_DIR}/data/windows/launcher.ico
    COMMENT "Making the Windows installer and the portable zip"
    VERBATIM)
  add_custom_target(nk-installer ALL DEPENDS ${NK_INSTALLER} ${NK_PORTABLE_ZIP})
endif()

# Last, so the tests see every target above (the installer's test is added only when it is built).
include(CTest)
if(BUILD_TESTING AND EXISTS ${CMAKE_SOURCE_DIR}/tests/windows.cmake)
  include(tests/windows.cmake)
endif()
