#!/usr/bin/env bash
# The Debian packages as a player and an operator meet them: builds both for a test server,
# installs them (dpkg -i, then apt-get install -f for their dependencies), checks the installed
# programs and the installed launcher's window, purges them and checks that the system is as it
# was and that the player's settings and client folder are untouched. Installing needs root: as
# any other user the test is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD

packages=(norvex-kaelis norvex-kaelis-tools)
source tests/package/preconditions.sh
skip_unless_free_to_install "package test" "${packages[@]}"

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
host=play.package-test.example
portal=https://portal.package-test.example
build=${NK_PACKAGE_TEST_BUILD_DIR:-$source_dir/build-package-test}
tmp=$(mktemp -d)
installed=0

fail() {
  echo "package test: FAILED: $*" >&2
  exit 1
}
cleanup() {
  if [ "$installed" = 1 ]; then dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Names (not contents: caches are rewritten by triggers) of everything a package could touch.
snapshot() {
  find /usr/bin /usr/games /usr/share/applications /usr/share/icons/hicolor /usr/share/man /usr/share/doc /etc -xdev \
    2>/dev/null | grep -v -e '/icon-theme\.cache$' -e '/mimeinfo\.cache$' | sort
}

echo "== package test: building the packages for $host"
# The Windows installer has its own test under Wine (scripts/test-windows).
NK_PACKAGE_BUILD_DIR=$build NK_PACKAGE_SKIP_SETUP=1 NK_PACKAGE_WINDOWS=0 scripts/package \
  -DNK_SERVER_HOST=$host -DNK_PORTAL_URL=$portal
# --build-only: the packages are built ahead (scripts/test does it beside other tests).
if [ "${1:-}" = "--build-only" ]; then exit 0; fi
launcher_deb=$build/norvex-kaelis_${version}_${arch}.deb
tools_deb=$build/norvex-kaelis-tools_${version}_${arch}.deb
[ -f "$launcher_deb" ] || fail "no $launcher_deb"
[ -f "$tools_deb" ] || fail "no $tools_deb"

for deb in "$launcher_deb" "$tools_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "${deb##*/}: version $(dpkg-deb -f "$deb" Version)"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == *libc6* ]] || fail "${deb##*/}: Depends '$depends' was not computed from the libraries"
  # No maintainer scripts: installing and removing run nothing of the package's own.
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'preinst|postinst|prerm|postrm|config$' || true)
  [ -z "$scripts" ] || fail "${deb##*/} has maintainer scripts: $scripts"
done
[[ "$(dpkg-deb -f "$launcher_deb" Depends)" == *libwebkit2gtk-4.1* ]] || fail "the launcher does not depend on WebKitGTK"
[[ "$(dpkg-deb -f "$launcher_deb" Description)" == *"$host"* ]] || fail "the description does not name $host"
# Built without NK_APT_REPO, the package names no update source (tests/package/apt_repo_test.sh
# builds it with one).
if dpkg-deb -c "$launcher_deb" | grep -q -e ' \./etc/apt/' -e ' \./usr/share/keyrings/'; then
  fail "built without NK_APT_REPO, the launcher's package installs an apt source or keyring"
fi

# The player's settings and client folder, there before the packages and left after them.
home=$tmp/home
mkdir -p "$home/config" "$home/Games/NorvexKaelis"
echo "client data" >"$home/Games/NorvexKaelis/data.bin"
before=$(snapshot)

echo "== package test: installing"
installed=1
if ! dpkg -i "$launcher_deb" "$tools_deb"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" | grep -q "install ok installed" || fail "$p is not installed"
done
listed=$(dpkg -L "${packages[@]}" | sort -u)

for path in /usr/games/norvex-kaelis /usr/bin/nk-manifest /usr/bin/nk-bridge /usr/bin/nk-devserver; do
  program=${path##*/}
  answer=$("$path" --version) || fail "$program --version failed"
  [ "$answer" = "$program $version" ] || fail "$program --version answered '$answer'"
  if readelf -S "$path" | grep -q '\.symtab'; then fail "$program is not stripped"; fi
done
for file in /usr/share/applications/com.norvex.launcher.desktop \
            /usr/share/icons/hicolor/scalable/apps/com.norvex.launcher.svg \
            /usr/share/icons/hicolor/16x16/apps/com.norvex.launcher.png \
            /usr/share/icons/hicolor/256x256/apps/com.norvex.launcher.png \
            /usr/share/man/man6/norvex-kaelis.6.gz /usr/share/man/man1/nk-manifest.1.gz \
            /usr/share/doc/norvex-kaelis/copyright /usr/share/doc/norvex-kaelis-tools/changelog.gz; do
  [ -f "$file" ] || fail "$file is not installed"
done
# Nothing beyond the packages' own lists appeared.
extra=$(comm -13 <(echo "$before") <(snapshot) | comm -23 - <(echo "$listed"))
[ -z "$extra" ] || fail "installing created files outside the packages' lists: $extra"

# The server chosen at build time is the installed launcher's default.
player_env=(env XDG_CONFIG_HOME="$home/config" HOME="$home")
config=$("${player_env[@]}" /usr/bin/nk-bridge get_config)
[[ "$config" == *"\"apiBaseUrl\":\"https://$host/api\""* ]] || fail "default settings do not use $host: $config"
settings=${config#\{\"ok\":}
settings=${settings%\}}
"${player_env[@]}" /usr/bin/nk-bridge save_config "{\"cfg\":$settings}" >/dev/null ||
  fail "the installed nk-bridge cannot save settings"
kept=$(cd "$home" && find . -type f -exec sha256sum {} + | sort)
[[ "$kept" == *config.json* ]] || fail "no settings file was written"

echo "== package test: starting the installed launcher"
(cd tests/package && NK_BIN_DIR=/usr/games node start-installed.mjs "$version") || fail "the installed launcher's page did not answer"

echo "== package test: purging"
dpkg --purge "${packages[@]}"
installed=0
while IFS= read -r path; do
  [ -d "$path" ] && continue
  if [ -e "$path" ]; then fail "$path is left after purging"; fi
done <<<"$listed"
after=$(snapshot)
[ "$before" = "$after" ] || fail "the system differs after purging: $(diff <(echo "$before") <(echo "$after") || true)"
[ "$kept" = "$(cd "$home" && find . -type f -exec sha256sum {} + | sort)" ] || fail "purging touched the player's files"

echo "package test: passed (built, installed, started, purged; version $version)"
