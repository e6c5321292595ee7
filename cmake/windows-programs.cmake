# The Windows programs (nk-bridge.exe, nk-manifest.exe) with their resources, and the tests
# that run under Wine; included by the top CMakeLists.txt after the layer libraries.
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
