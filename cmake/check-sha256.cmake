# cmake -DFILE=... -DSHA256=... -P check-sha256.cmake: fails unless FILE has that digest.
file(SHA256 ${FILE} actual)
if(NOT actual STREQUAL SHA256)
  message(FATAL_ERROR "${FILE} has SHA-256 ${actual}, not the recorded ${SHA256}")
endif()
