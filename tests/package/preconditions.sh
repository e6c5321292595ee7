# Sourced by the package tests: they install packages, so they need root and must not replace a
# copy the machine really uses. Otherwise the test ends here with a message, as skipped.
#   skip_unless_free_to_install "package test" norvex-kaelis norvex-kaelis-tools
skip_unless_free_to_install() {
  local label=$1 p
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "$label: skipped (installing packages needs root)"
    exit 0
  fi
  for p in "$@"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      echo "$label: skipped ($p is installed here and would be replaced)"
      exit 0
    fi
  done
}
