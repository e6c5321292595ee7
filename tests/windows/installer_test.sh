#!/usr/bin/env bash
# The Windows installer under Wine, as a player meets it: a silent per-user install (the stub at
# the top, the programs in versions\<version>\, the pointer naming it, Start-menu and desktop
# shortcuts to the stub, the HKCU Uninstall entry), the launcher's programs started from the
# installed folder (the window through the stub, on the stand-in WebView2 runtime), an upgrade
# over an older version whose files lay at the top, and a silent
# uninstall that leaves nothing of the installer's or the launcher's own updates, HKLM as it
# was, and the player's settings and client folder kept.
# The installer and the program are signed with a throw-away certificate made here, as an
# operator signs them with osslsigncode.
# installer_test.sh BUILD_DIR SOURCE_DIR (WINEPREFIX and the Wine programs from the caller).
set -euo pipefail
build=$1
source=$2
wine=${NK_WINE:-wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
win() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
unix_of() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvexKaelisLauncher'
reg_value() { win reg query "$key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }

version=$(sed -n 's/^project(NorvexKaelisLauncher VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
installer=$build/NorvexKaelisLauncher-$version-setup.exe
[ -f "$installer" ] || fail "no installer at $installer"
[ -f "$build/NorvexKaelisLauncher-$version-portable.zip" ] || fail "no portable zip"
mapfile -t files < <(cd "$build/installer/files" && ls)

# An older version of the same files, to upgrade from.
cmake -DFILES="$(printf '%s;' "$build"/installer/files/*)" -DMAIN_EXE="$(sed -n 's/^!define NK_MAIN_EXE "\(.*\)"/\1/p' "$build/installer/files.nsh")" \
  -DVERSION=0.9.0 -DICON="$source/data/windows/launcher.ico" -DMAKENSIS=makensis \
  -DSCRIPT="$source/packaging/windows/installer.nsi" -DSTAGE="$work/older" \
  -DINSTALLER="$work/older-setup.exe" -DZIP="$work/older.zip" -DCOMPRESSOR=zlib -P "$source/packaging/windows/make_installer.cmake" >/dev/null

# Signed as an operator signs, with a certificate that lives only for this test.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Norvex Kaelis test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/sign.key" -out "$work/sign.crt" 2>/dev/null
signed=$work/setup.exe
osslsigncode sign -certs "$work/sign.crt" -key "$work/sign.key" -n "Norvex Kaelis" -h sha256 \
  -in "$installer" -out "$signed" >/dev/null
osslsigncode verify -CAfile "$work/sign.crt" -in "$signed" >/dev/null || fail "the signed installer does not verify"
echo "ok   installer signed and verified"

local_app=$(unix_of "$(win cmd /c echo %LOCALAPPDATA%)")
roaming=$(unix_of "$(win cmd /c echo %APPDATA%)")
profile=$(unix_of "$(win cmd /c echo %USERPROFILE%)")
desktop=$(unix_of "$(win cmd /c echo %USERPROFILE%)\\Desktop")
install=$local_app/Programs/NorvexKaelisLauncher
start_menu=$roaming/Microsoft/Windows/Start\ Menu/Programs
[ ! -e "$install" ] || fail "$install is there before the test"

hklm_before=$(win reg query 'HKLM\Software' /s | sort)

# The older version first, then the player's settings and client folder.
win "$work/older-setup.exe" /S >/dev/null
[ "$(reg_value DisplayVersion)" = 0.9.0 ] || fail "the older version is not registered"
rm -rf "$roaming/NorvexKaelisLauncher"
cfg=$(win "$install/nk-bridge.exe" get_config | sed 's/^{"ok":\(.*\)}$/\1/; s|"gameExe":""|"gameExe":"bin64/Игра.exe"|')
[ "$(win "$install/nk-bridge.exe" save_config "{\"cfg\":$cfg}")" = '{"ok":null}' ] || fail "the older version cannot save settings"
settings=$(cat "$roaming/NorvexKaelisLauncher/config.json")
mkdir -p "$profile/Games/NorvexKaelis/data"
printf 'the game' >"$profile/Games/NorvexKaelis/data/game.pak"

win "$signed" /S /DESKTOP >/dev/null
programs=$install/versions/$version
[ -f "$install/uninstall.exe" ] || fail "uninstall.exe not installed"
for f in "${files[@]}"; do
  [ -f "$programs/$f" ] || fail "$f not installed in versions\\$version"
  cmp -s "$build/installer/files/$f" "$programs/$f" || fail "$f differs from the built one"
  [ "$f" = norvex-kaelis.exe ] || [ ! -e "$install/$f" ] || fail "$f of the older version is left at the top"
done
stub=$build/bin/norvex-kaelis-stub.exe
cmp -s "$stub" "$install/norvex-kaelis.exe" || fail "the stub is not the top's norvex-kaelis.exe"
cmp -s "$stub" "$programs/norvex-kaelis-stub.exe" || fail "the version's folder lacks the release's stub"
[ "$(cat "$install/launcher-version")" = "$version" ] || fail "the pointer names $(cat "$install/launcher-version")"
[ -f "$start_menu/Norvex Kaelis.lnk" ] || fail "no Start-menu shortcut"
[ -f "$desktop/Norvex Kaelis.lnk" ] || fail "no desktop shortcut though /DESKTOP was given"
# A shortcut holds its target's path; it must be the stub's, never a version's.
for lnk in "$start_menu/Norvex Kaelis.lnk" "$desktop/Norvex Kaelis.lnk"; do
  targets=$( (strings -a "$lnk"; strings -a -el "$lnk") | grep -i 'norvex-kaelis.exe' || true)
  case "$targets" in *'NorvexKaelisLauncher\norvex-kaelis.exe'*) ;; *) fail "$lnk does not start the stub: $targets" ;; esac
  case "$targets" in *versions*) fail "$lnk starts a version: $targets" ;; esac
done
[ "$(reg_value DisplayName)" = "Norvex Kaelis" ] || fail "DisplayName"
[ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion after the upgrade: $(reg_value DisplayVersion)"
[ "$(reg_value Publisher)" = "Norvex Kaelis" ] || fail "Publisher"
case "$(reg_value DisplayIcon)" in *'\Programs\NorvexKaelisLauncher\norvex-kaelis.exe,0') ;; *) fail "DisplayIcon: $(reg_value DisplayIcon)" ;; esac
case "$(reg_value UninstallString)" in *'\Programs\NorvexKaelisLauncher\uninstall.exe"') ;; *) fail "UninstallString" ;; esac
size=$(reg_value EstimatedSize)
[ $((size)) -gt 0 ] || fail "EstimatedSize: $size"
echo "ok   silent upgrade install: files, shortcuts, Uninstall entry (EstimatedSize $((size)) KiB)"

# The program starts from the installed folder and reads the player's kept settings.
answer=$(win "$programs/nk-bridge.exe" get_config)
case "$answer" in *'"gameExe":"bin64/Игра.exe"'*) ;; *) fail "the installed program's answer: $answer" ;; esac
echo "ok   the installed program starts and reads the kept settings"

# The window as the shortcut starts it, through the stub, on the stand-in WebView2 runtime: the
# installed version opens, its page's first commands are answered, it marks its start, and the
# stand-in's script then closes the window.
if [ -n "${NK_WEBVIEW2_RUNTIME:-}" ]; then
  rm -f "$install/launcher-started"
  NK_STANDIN_SCENARIO=bridge NK_STANDIN_REPORT="Z:$(echo "$work/standin.report" | tr / '\\')" \
    WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$NK_WEBVIEW2_RUNTIME timeout 120 "$wine" "$install/norvex-kaelis.exe" >/dev/null 2>&1 \
    || fail "the installed window did not end by itself (exit $?): $(cat "$work/standin.report" 2>/dev/null)"
  marked=$(head -n1 "$install/launcher-started" 2>/dev/null | tr -d '\r' || true)
  [ "$marked" = "$version" ] || fail "the installed window did not mark its start (launcher-started: ${marked:-none})"
  echo "ok   the installed window starts through the stub and its page is answered"
else
  echo "skip the installed window: no stand-in WebView2 runtime given (NK_WEBVIEW2_RUNTIME)"
fi

# What the launcher adds by itself later goes too: a version it updated to, its records, a stub
# it renamed aside.
mkdir -p "$install/versions/9.9.9"
printf 'MZ' >"$install/versions/9.9.9/norvex-kaelis.exe"
printf '9.9.9\n%s\n' "$version" >"$install/launcher-version"
printf '9.9.9\n' >"$install/launcher-started"
printf 'MZ' >"$install/norvex-kaelis.exe.old-0123456789abcdef"

# The uninstaller copies itself to the temporary folder and returns at once; wait for it.
win "$install/uninstall.exe" /S >/dev/null
for _ in $(seq 120); do
  [ -e "$install" ] || break
  sleep 0.5
done
[ ! -e "$install" ] || fail "left behind: $(ls -A "$install")"
[ ! -e "$start_menu/Norvex Kaelis.lnk" ] && [ ! -e "$desktop/Norvex Kaelis.lnk" ] || fail "a shortcut is left"
if win reg query "$key" >/dev/null 2>&1 && [ -n "$(reg_value DisplayName)" ]; then fail "the Uninstall entry is left"; fi
[ "$(win reg query 'HKLM\Software' /s | sort)" = "$hklm_before" ] || fail "HKLM changed"
[ "$(cat "$roaming/NorvexKaelisLauncher/config.json")" = "$settings" ] || fail "settings lost or changed"
[ "$(cat "$profile/Games/NorvexKaelis/data/game.pak")" = 'the game' ] || fail "client folder lost"
rm -rf "$roaming/NorvexKaelisLauncher" "$profile/Games/NorvexKaelis"
echo "ok   silent uninstall: nothing of the installer's left, HKLM unchanged, settings and client kept"
