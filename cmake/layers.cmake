# The launcher's layers depend one way. Each folder of src/ may include only the folders
# listed for it; a wrong include stops the configure step, and so the build, with the line.
#
#   core (results, texts, JSON)
#     <- platform (files, processes, folders, HTTP, digests; posix/ and win/ per OS)
#       <- config (settings and state files)
#         <- client (the client's files), game (the game client's folder and launch; it uses
#            the folder rules of client/folder/ and nothing else of client/)
#           <- self_update (the launcher's own releases: their manifest, download, the
#              versions folder and the stub's choice of version)
#           <- news (the server's news; it checks a signature by the manifest's rule of
#              client/manifest/ and uses nothing else of client/)
#             <- host (the command table, the run registry, the worker, the command log)
#               <- host/commands (the launcher's commands, and make_command_table)
#                 <- host/gtk, host/win (the windows), tools/
set(NK_LAYER_core core)
set(NK_LAYER_platform core platform)
set(NK_LAYER_page core page)
set(NK_LAYER_config core platform config)
set(NK_LAYER_client ${NK_LAYER_config} client)
set(NK_LAYER_game ${NK_LAYER_config} game client/folder)
set(NK_LAYER_self_update ${NK_LAYER_config} client self_update)
set(NK_LAYER_news ${NK_LAYER_config} client/manifest news)
set(NK_LAYER_host ${NK_LAYER_config} client game self_update news host)

# Inside client/ the rooms depend one way too, bottom first; each lists every room below it
# that it may include (its own included). Files at the top of client/ are the entry points that
# host/ and tools/ call: they may include every room, and no room includes them.
#
#   control (progress and stop), manifest (the manifest and its digests, keys, signature),
#   folder (path rules, the folder lock, own names, "exists"), chunks (chunker, indexes)
#     <- check (is each listed file right)
#       <- plan (what a run fetches)
#         <- transfer (fetching into part files)
#           <- commit (backing up and moving into place), delta (building from local chunks)
set(NK_ROOM_control control)
set(NK_ROOM_manifest control manifest)
set(NK_ROOM_folder control folder)
set(NK_ROOM_chunks control manifest chunks)
set(NK_ROOM_check control manifest folder check)
set(NK_ROOM_plan ${NK_ROOM_check} chunks plan)
set(NK_ROOM_transfer ${NK_ROOM_plan} transfer)
set(NK_ROOM_commit ${NK_ROOM_transfer} commit)
set(NK_ROOM_delta ${NK_ROOM_transfer} delta)

# Inside host/ the launcher's commands sit above the files at the top of host/ (the command
# table, the run registry, the worker): host/commands/ may include those, and they may include
# nothing below host/. The windows (host/gtk, host/win) sit on top of both and are not checked.
set(NK_HOST_ROOMS commands)

# The sub-folder of `layer` that a path lies in ("client/plan/update_plan.hpp" -> plan), or ""
# for a file at the top of the layer's folder.
function(nk_room layer path out)
  if(path MATCHES "^${layer}/([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(nk_check_layers source_root)
  file(GLOB_RECURSE files RELATIVE ${source_root} ${source_root}/*.hpp ${source_root}/*.cpp)
  foreach(file ${files})
    string(REGEX MATCH "^[^/]+" folder ${file})
    if(file MATCHES "^host/(gtk|win)/" OR NOT DEFINED NK_LAYER_${folder})
      continue()  # the window and main.cpp sit on top and may use every layer
    endif()
    nk_room(${folder} ${file} room)
    if(folder STREQUAL "client" AND room AND NOT DEFINED NK_ROOM_${room})
      message(FATAL_ERROR "src/${file}: client/${room}/ is no room of cmake/layers.cmake")
    endif()
    if(folder STREQUAL "host" AND room AND NOT room IN_LIST NK_HOST_ROOMS)
      message(FATAL_ERROR "src/${file}: host/${room}/ is no room of cmake/layers.cmake")
    endif()
    file(STRINGS ${source_root}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      set(target ${CMAKE_MATCH_1})
      string(REGEX MATCH "^[^/]+/" used "${target}")
      if(NOT used)
        continue()  # a file of the same folder
      endif()
      string(REGEX REPLACE "/$" "" used "${used}")
      nk_room(${used} ${target} used_room)
      # A layer may name one room of client/ alone (game: client/folder).
      set(allowed FALSE)
      if(used IN_LIST NK_LAYER_${folder})
        set(allowed TRUE)
      elseif(used STREQUAL "client" AND used_room AND "client/${used_room}" IN_LIST NK_LAYER_${folder})
        set(allowed TRUE)
      endif()
      if(NOT allowed)
        message(FATAL_ERROR "src/${file}: ${folder}/ may not include ${target} (${line}); "
                            "see cmake/layers.cmake")
      endif()
      if(folder STREQUAL "client" AND used STREQUAL "client" AND room)
        if(NOT used_room)
          message(FATAL_ERROR "src/${file}: client/${room}/ may not include ${target}, an entry point "
                              "of client/ (${line}); see cmake/layers.cmake")
        elseif(NOT used_room IN_LIST NK_ROOM_${room})
          message(FATAL_ERROR "src/${file}: client/${room}/ may not include client/${used_room}/ "
                              "(${line}); see cmake/layers.cmake")
        endif()
      endif()
      # A file of host/ includes a sub-folder of host/ only from inside it.
      if(folder STREQUAL "host" AND used STREQUAL "host" AND used_room AND NOT used_room STREQUAL room)
        message(FATAL_ERROR "src/${file}: ${folder}/${room} may not include ${target} (${line}); "
                            "see cmake/layers.cmake")
      endif()
    endforeach()
  endforeach()
endfunction()
