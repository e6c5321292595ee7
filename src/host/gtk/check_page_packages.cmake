# Stops the page build with the one thing to do when the page's npm packages are missing.
if(NOT IS_DIRECTORY "${NODE_MODULES}")
  message(FATAL_ERROR "${NODE_MODULES} is missing: the page's npm packages are not installed. "
                      "Run scripts/setup (it runs `npm ci` in ui/).")
endif()
