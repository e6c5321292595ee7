# Makes a fresh development signing key KEY with nk-manifest (NK_MANIFEST) and HEADER, which
# defines NK_MANIFEST_KEYS as its public key. The key only ever signs the dev server's manifest.
file(REMOVE ${KEY})
execute_process(COMMAND ${NK_MANIFEST} keygen ${KEY}
  OUTPUT_VARIABLE public_key ERROR_VARIABLE failure RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nk-manifest keygen failed: ${failure}")
endif()
string(STRIP "${public_key}" public_key)
file(WRITE ${HEADER} "// Made by the build for the development launcher; not a key to ship.\n"
                     "#define NK_MANIFEST_KEYS \"${public_key}\"\n")
