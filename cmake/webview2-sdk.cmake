# The WebView2 SDK for the Windows window: the NuGet package Microsoft.Web.WebView2, restored
# with the ordinary client (`dotnet restore`) into <build>/nuget at configure time, and checked
# against the digests below, so a changed package never slips into a build unnoticed. Sets
# NK_WEBVIEW2_INCLUDE and NK_WEBVIEW2_LOADER, or leaves them unset (and says why) when there is
# no dotnet; a CI build then stops instead.
set(NK_WEBVIEW2_VERSION 1.0.2903.40)
set(NK_WEBVIEW2_FILES
  build/native/include/WebView2.h
  8d298691104964129bd6bd8fc3119608607d794135752dc02217f72f7bddedb1
  build/native/include/WebView2EnvironmentOptions.h
  c2a2eac494f4b0c766fa19e1788ad0474a36e4dd9b8b1b22aded7172fcbf8f18
  build/native/x64/WebView2Loader.dll
  462b36fd1be6ca9f7563466a89e57c41ef4a4def3e0a84fa885d203aea4a3aaf)

function(nk_without_window why)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${why}")
  endif()
  message(WARNING "${why}: norvex-kaelis.exe (the window) is not built; the rest of the Windows build is")
endfunction()

function(nk_restore_webview2_sdk)
  set(package ${CMAKE_BINARY_DIR}/nuget/microsoft.web.webview2/${NK_WEBVIEW2_VERSION})
  if(NOT EXISTS ${package}/build/native/include/WebView2.h)
    find_program(NK_DOTNET dotnet NO_CMAKE_FIND_ROOT_PATH)
    if(NOT NK_DOTNET)
      nk_without_window("dotnet is missing (the WebView2 SDK comes from NuGet; scripts/setup says how to get it)")
      return()
    endif()
    execute_process(COMMAND ${NK_DOTNET} --version OUTPUT_VARIABLE dotnet_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
    if(NOT status EQUAL 0 OR NOT dotnet_major)
      nk_without_window("dotnet --version failed")
      return()
    endif()
    set(NK_DOTNET_FRAMEWORK net${dotnet_major}.0)
    set(project_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/webview2-sdk.csproj.in
                   ${project_dir}/webview2-sdk.csproj @ONLY)
    message(STATUS "Restoring Microsoft.Web.WebView2 ${NK_WEBVIEW2_VERSION} with dotnet restore")
    execute_process(COMMAND ${NK_DOTNET} restore ${project_dir}/webview2-sdk.csproj
                            --packages ${CMAKE_BINARY_DIR}/nuget --nologo -v quiet
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      nk_without_window("dotnet restore of Microsoft.Web.WebView2 ${NK_WEBVIEW2_VERSION} failed: ${output}")
      return()
    endif()
  endif()
  set(files ${NK_WEBVIEW2_FILES})
  while(files)
    list(POP_FRONT files file expected)
    file(SHA256 ${package}/${file} actual)
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "Microsoft.Web.WebView2 ${NK_WEBVIEW2_VERSION}: ${file} has SHA-256 ${actual}, "
                          "not the recorded ${expected} (cmake/webview2-sdk.cmake, docs/windows.md)")
    endif()
  endwhile()
  set(NK_WEBVIEW2_INCLUDE ${package}/build/native/include PARENT_SCOPE)
  set(NK_WEBVIEW2_LOADER ${package}/build/native/x64/WebView2Loader.dll PARENT_SCOPE)
endfunction()

nk_restore_webview2_sdk()
