# Builds the Windows installer and the portable zip of the same files (cmake -P):
#   -DFILES=a.exe;b.dll  the program's files, installed side by side
#   -DMAIN_EXE=name.exe  the one the shortcuts start
#   -DSTUB=stub.exe      optional: the launcher's stub. With it the files go to versions\VERSION\
#                        (with the stub's copy, as a published release holds it), the stub to the
#                        top as MAIN_EXE, and the pointer names VERSION; without it the files lie
#                        at the top (a build without the window)
#   -DVERSION=X.Y.Z -DICON=launcher.ico -DMAKENSIS=makensis -DSCRIPT=installer.nsi
#   -DSTAGE=folder       a folder of its own, emptied first
#   -DINSTALLER=setup.exe -DZIP=portable.zip
#   -DCOMPRESSOR=zlib    optional: makensis' compressor (default solid LZMA)
#   -DSTRIP=strip        optional: the staged copies of the .exe files lose their debug
#                        information (the stub and DLLs from elsewhere are taken as they are)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/files)
set(install_lines "")
set(remove_lines "")
set(names "")
foreach(file ${FILES})
  get_filename_component(name ${file} NAME)
  file(COPY ${file} DESTINATION ${STAGE}/files)
  if(STRIP AND name MATCHES "\\.exe$")
    execute_process(COMMAND ${STRIP} --strip-debug ${STAGE}/files/${name} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name} could not be stripped")
    endif()
  endif()
  string(APPEND install_lines "  File \"${STAGE}/files/${name}\"\n")
  string(APPEND remove_lines "  Delete \"$INSTDIR\\${name}\"\n")
  list(APPEND names ${name})
endforeach()
if(STUB)
  # The files of an install made before the stub, which lay at the top, go first.
  get_filename_component(stub_name ${STUB} NAME)
  set(flat_lines "")
  foreach(name ${names})
    if(NOT name STREQUAL MAIN_EXE)
      string(APPEND flat_lines "  Delete \"$INSTDIR\\${name}\"\n")
    endif()
  endforeach()
  # The launcher's own folders and files, which the launcher and the stub keep up to date:
  # every version, the pointer and the stub's records, and a stub renamed aside while it ran.
  string(CONCAT install_lines "${flat_lines}  SetOutPath \"$INSTDIR\\versions\\${VERSION}\"\n${install_lines}"
                    "  File \"${STUB}\"\n  SetOutPath \"$INSTDIR\"\n  File \"/oname=${MAIN_EXE}\" \"${STUB}\"\n"
                    "  !insertmacro NK_POINT_AT_THIS_VERSION\n")
  string(CONCAT remove_lines "  RMDir /r \"$INSTDIR\\versions\"\n  Delete \"$INSTDIR\\${MAIN_EXE}\"\n"
                   "  Delete \"$INSTDIR\\${MAIN_EXE}.old-*\"\n  Delete \"$INSTDIR\\launcher-version\"\n"
                   "  Delete \"$INSTDIR\\launcher-started\"\n  Delete \"$INSTDIR\\launcher-attempts\"\n"
                   "  Delete \"$INSTDIR\\launcher-abandoned\"\n")
endif()
file(WRITE ${STAGE}/files.nsh
  "; Written by make_installer.cmake: the files of this version.\n"
  "!define NK_MAIN_EXE \"${MAIN_EXE}\"\n"
  "!macro NK_INSTALL_FILES\n${install_lines}!macroend\n"
  "!macro NK_REMOVE_FILES\n${remove_lines}!macroend\n")
set(compressor "")
if(COMPRESSOR)
  set(compressor "-DNK_COMPRESSOR=${COMPRESSOR}")
endif()
execute_process(COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 ${compressor} -DNK_VERSION=${VERSION} -DNK_FILES_NSH=${STAGE}/files.nsh
                        -DNK_ICON=${ICON} -DNK_OUTPUT=${INSTALLER} ${SCRIPT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis failed")
endif()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip -- ${names}
                WORKING_DIRECTORY ${STAGE}/files RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the portable zip could not be written")
endif()
