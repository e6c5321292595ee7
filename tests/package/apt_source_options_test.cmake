# The configure step's check of NK_APT_REPO and NK_APT_KEYRING (packaging/apt_source.cmake): an
# address that could end its field in the apt source file, a plain-http one, and a missing or
# armored keyring each stop the build with their own reason; usable pairs pass.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P apt_source_options_test.cmake
include(${SOURCE_DIR}/packaging/apt_source.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})
set(binary ${WORK_DIR}/binary.gpg)
set(armored ${WORK_DIR}/armored.asc)
# The first bytes of a public-key packet in the new and the old format, and an armored export.
string(ASCII 198 new_format_tag)
string(ASCII 153 old_format_tag)
file(WRITE ${binary} "${new_format_tag}...")
file(WRITE ${WORK_DIR}/old-format.gpg "${old_format_tag}...")
file(WRITE ${WORK_DIR}/archive.zip "PK...")
file(WRITE ${armored} "-----BEGIN PGP PUBLIC KEY BLOCK-----\n")
set(good https://apt.example.org/norvex-kaelis)

# Each case: repository address, keyring, and the text the refusal must hold ("" = accepted).
function(check name repo keyring expected)
  nk_apt_source_error("${repo}" "${keyring}" error)
  if(expected STREQUAL "")
    if(NOT error STREQUAL "")
      message(SEND_ERROR "${name}: refused: ${error}")
    endif()
  elseif(NOT error MATCHES "${expected}")
    message(SEND_ERROR "${name}: expected a refusal naming '${expected}', got '${error}'")
  endif()
endfunction()

check("nothing asked" "" "" "")
check("https address" "${good}" "${binary}" "")
check("address with port and trailing slash" "https://127.0.0.1:8443/apt/" "${binary}" "")
check("IPv6 address" "https://[::1]:8443/apt" "${binary}" "")
check("host only" "https://apt.example.org" "${binary}" "")
check("plain http" "http://apt.example.org/apt" "${binary}" "must be an https:// address")
check("no scheme" "apt.example.org/apt" "${binary}" "must be an https:// address")
check("space adds a suite" "https://apt.example.org/apt evil main" "${binary}" "must be an https:// address")
check("line break adds an entry" "https://apt.example.org/apt\ndeb http://evil.example/ x" "${binary}"
      "must be an https:// address")
check("comment sign" "https://apt.example.org/apt#x" "${binary}" "must be an https:// address")
check("option bracket" "https://apt.example.org/apt]" "${binary}" "must be an https:// address")
check("user and password" "https://user:secret@apt.example.org/apt" "${binary}" "must be an https:// address")
check("no keyring" "${good}" "" "needs NK_APT_KEYRING")
check("keyring missing" "${good}" "${WORK_DIR}/none.gpg" "there is no file")
check("keyring is a folder" "${good}" "${WORK_DIR}" "there is no file")
check("old-format keyring" "${good}" "${WORK_DIR}/old-format.gpg" "")
check("not a keyring" "${good}" "${WORK_DIR}/archive.zip" "is not a binary OpenPGP keyring")
check("armored keyring" "${good}" "${armored}" "is not a binary OpenPGP keyring")
check("keyring without repository" "" "${binary}" "without NK_APT_REPO")
