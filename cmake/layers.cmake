# The launcher's layers depend one way. Each folder of src/ may include only the folders
# listed for it; a wrong include stops the configure step, and so the build, with the line.
#
#   core (results, texts, JSON)
#     <- platform (files, processes, folders, HTTP, digests; posix/ and win/ per OS)
#       <- config, client, game (the launcher's rules)
#         <- host (the command table)
#           <- host/gtk, host/win (the windows), tools/
set(NK_LAYER_core core)
set(NK_LAYER_platform core platform)
set(NK_LAYER_page core page)
set(NK_LAYER_config core platform config client game)
set(NK_LAYER_client ${NK_LAYER_config})
set(NK_LAYER_game ${NK_LAYER_config})
set(NK_LAYER_host ${NK_LAYER_config} host)

function(nk_check_layers source_root)
  file(GLOB_RECURSE files RELATIVE ${source_root} ${source_root}/*.hpp ${source_root}/*.cpp)
  foreach(file ${files})
    string(REGEX MATCH "^[^/]+" folder ${file})
    if(file MATCHES "^host/(gtk|win)/" OR NOT DEFINED NK_LAYER_${folder})
      continue()  # the window and main.cpp sit on top and may use every layer
    endif()
    file(STRINGS ${source_root}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX MATCH "\"([^/\"]+)/" _ "${line}")
      set(used ${CMAKE_MATCH_1})
      if(used AND NOT used IN_LIST NK_LAYER_${folder})
        message(FATAL_ERROR "src/${file}: ${folder}/ may not include ${used}/ (${line}); "
                            "see cmake/layers.cmake")
      endif()
    endforeach()
  endforeach()
endfunction()
