#!/usr/bin/env bash
# The launcher's apt repository as a player's system meets it: builds the packages with their
# update source (scripts/package --repo DIR --sign-with KEY -DNK_APT_REPO=...) for an HTTPS server
# on loopback, installs version N from its file, publishes N+1 and checks that apt-get update and
# upgrade bring it; N+1 carries a successor key beside the first, and N+2, signed with the
# successor, comes the same way (the README's key rotation). Then the repository is re-signed with
# another key, as someone holding the web server could, and apt must refuse it and offer nothing
# from it. Removing the package takes the source entry and the keyring. apt reads only the
# installed source entry and keeps its lists and downloads in a temp folder; the test CA is given
# to apt alone: the machine's sources, lists and trust are never touched. The keys are made here,
# in a throw-away GNUPGHOME.
# N+1, N+2 and N+3 are N's own package repacked with a higher version (dpkg-deb): apt and dpkg
# decide by the version field, and a second Release build would cost minutes. Installing needs
# root: as any other user the test is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD

source tests/package/preconditions.sh
skip_unless_free_to_install "apt repository test" norvex-kaelis

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
next=$version+repack1
rotated=$version+repack2
forged=$version+repack3
arch=$(dpkg --print-architecture)
build=${NK_PACKAGE_TEST_BUILD_DIR:-$source_dir/build-package-test}
source_file=/etc/apt/sources.list.d/norvex-kaelis.list
keyring_file=/usr/share/keyrings/norvex-kaelis-archive-keyring.gpg
tmp=$(mktemp -d)
# apt's download methods run as the _apt user and read the test CA from here.
chmod 755 "$tmp"
export GNUPGHOME=$tmp/gnupg
mkdir -m 700 "$GNUPGHOME"
installed=0

fail() {
  echo "apt repository test: FAILED: $*" >&2
  exit 1
}
stop_server() {
  if [ -f "$tmp/nginx/nginx.pid" ]; then
    nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" -s stop 2>/dev/null || true
    for _ in $(seq 100); do [ -f "$tmp/nginx/nginx.pid" ] || break; sleep 0.05; done
  fi
}
cleanup() {
  if [ "$installed" = 1 ]; then dpkg --purge norvex-kaelis >/dev/null 2>&1 || true; fi
  stop_server
  gpgconf --kill all 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Keys: the operator's, and another one that has no business signing this repository.
new_key() {
  gpg --batch --quiet --passphrase '' --quick-generate-key "$1" ed25519 sign 1w 2>/dev/null
  gpg --batch --with-colons --list-secret-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
key=$(new_key "Norvex Kaelis package test archive <archive@package-test.example>")
successor_key=$(new_key "Norvex Kaelis package test archive, next <archive-next@package-test.example>")
other_key=$(new_key "Someone else <other@package-test.example>")
gpg --batch --export "$key" "$successor_key" >"$tmp/both.gpg"
gpg --batch --export "$other_key" >"$tmp/other.gpg"

# A CA of the test's own and the loopback server's certificate.
tls=$tmp/tls
mkdir "$tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
  -subj "/CN=Norvex Kaelis package test CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 7 \
  -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
chmod 644 "$tls/ca.pem"

# The web server, before the build: the repository's address (with its port) is built in.
www=$tmp/www
mkdir -p "$www" "$tmp/nginx"
port=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  # Its workers run as an unprivileged user unless told otherwise, and would not read the test's
  # root-owned folder.
  cat >"$tmp/nginx/nginx.conf" <<EOF
user root;
daemon on;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$candidate ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $www;
  }
}
EOF
  # Daemonised after binding: a taken port makes it exit with an error, success leaves a pid file.
  if nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" 2>/dev/null; then
    for _ in $(seq 200); do [ -f "$tmp/nginx/nginx.pid" ] && break; sleep 0.05; done
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "nginx did not start: $(cat "$tmp/nginx/error.log" 2>/dev/null)"
url=https://127.0.0.1:$port/apt
repo=$www/apt

echo "== apt repository test: building the packages with the source $url"
NK_PACKAGE_BUILD_DIR=$build NK_PACKAGE_SKIP_SETUP=1 NK_PACKAGE_WINDOWS=0 scripts/package \
  --repo "$repo" --sign-with "$key" \
  -DNK_SERVER_HOST=play.package-test.example -DNK_PORTAL_URL=https://portal.package-test.example \
  -DNK_APT_REPO="$url"
launcher_deb=$build/norvex-kaelis_${version}_${arch}.deb
[ -f "$launcher_deb" ] || fail "no $launcher_deb"
for file in dists/stable/Release dists/stable/InRelease dists/stable/Release.gpg \
            "dists/stable/main/binary-$arch/Packages" "dists/stable/main/binary-$arch/Packages.gz" \
            norvex-kaelis-archive-keyring.gpg "pool/main/n/norvex-kaelis/${launcher_deb##*/}" \
            "pool/main/n/norvex-kaelis-tools/norvex-kaelis-tools_${version}_${arch}.deb"; do
  [ -f "$repo/$file" ] || fail "the repository has no $file"
done

# Later versions: N's package repacked under a higher version, with the keyring that the README's
# key rotation ships (both keys).
# repack VERSION FOLDER [CONTROL_LINE]: written into FOLDER, with CONTROL_LINE added to its control.
repack() {
  local root=$tmp/repack
  rm -rf "$root"
  dpkg-deb --raw-extract "$launcher_deb" "$root"
  sed -i "s/^Version: .*/Version: $1/" "$root/DEBIAN/control"
  if [ -n "${3:-}" ]; then sed -i "/^Version: /a $3" "$root/DEBIAN/control"; fi
  cp "$tmp/both.gpg" "$root$keyring_file"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort | xargs md5sum >DEBIAN/md5sums)
  mkdir -p "$2"
  dpkg-deb --build "$root" "$2/norvex-kaelis_$1_$arch.deb" >/dev/null
  echo "$2/norvex-kaelis_$1_$arch.deb"
}
next_deb=$(repack "$next" "$tmp/debs")
rotated_deb=$(repack "$rotated" "$tmp/debs")
forged_deb=$(repack "$forged" "$tmp/debs")

echo "== apt repository test: installing $version"
installed=1
if ! dpkg -i "$launcher_deb"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q
fi
expected="deb [arch=$arch signed-by=$keyring_file] $url stable main"
[ "$(grep -v '^#' "$source_file")" = "$expected" ] || fail "$source_file holds: $(cat "$source_file")"
cmp -s "$keyring_file" "$repo/norvex-kaelis-archive-keyring.gpg" ||
  fail "the installed keyring is not the published one"

# apt sees the installed source entry only, and keeps what it fetches here. Its date checks are
# on, as on a player's system, whatever this machine's configuration says.
mkdir -p "$tmp/apt/lists/partial" "$tmp/apt/cache/archives/partial"
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dir::Etc::SourceList="$source_file"
  -o Dir::Etc::SourceParts=- -o Dir::State::Lists="$tmp/apt/lists" -o Dir::Cache="$tmp/apt/cache"
  -o Dir::State::extended_states="$tmp/apt/extended_states" -o Acquire::https::CaInfo="$tls/ca.pem"
  -o Acquire::Check-Valid-Until=true -o Acquire::Check-Date=true)
apt_get() { "${apt_get[@]}" "$@"; }
installed_version() { dpkg-query -W -f='${Version}' norvex-kaelis; }
# upgrade_to VERSION: apt-get update && apt-get upgrade, without a complaint, install VERSION.
upgrade_to() {
  out=$(apt_get update 2>&1) || fail "apt-get update failed: $out"
  [[ "$out" != *"W: "* && "$out" != *"E: "* ]] || fail "apt-get update complained: $out"
  out=$(apt_get -y upgrade 2>&1) || fail "apt-get upgrade failed: $out"
  [[ "$out" == *"1 upgraded, 0 newly installed"* ]] || fail "apt-get upgrade did not upgrade one package: $out"
  [ "$(installed_version)" = "$1" ] || fail "after the upgrade norvex-kaelis is $(installed_version), not $1"
  [ -f "$source_file" ] || fail "the upgrade lost the source entry"
}

echo "== apt repository test: publishing $next, apt-get update && apt-get upgrade"
# Still signed with the first key, and carrying its successor too.
scripts/apt-repository "$repo" "$key" --keyring "$tmp/both.gpg" "$next_deb"
upgrade_to "$next"
cmp -s "$keyring_file" "$tmp/both.gpg" || fail "the upgrade did not install the keyring with both keys"

echo "== apt repository test: signing with the successor key, publishing $rotated"
scripts/apt-repository "$repo" "$successor_key" --keyring "$tmp/both.gpg" "$rotated_deb"
upgrade_to "$rotated"
echo "== apt repository test: an index past its Valid-Until"
# Re-signed without packages: the published keyring (both keys) stays the one checked.
scripts/apt-repository "$repo" "$successor_key" --valid-days 1 >/dev/null
out=$(apt_get update 2>&1) || fail "apt-get update refused an index within its Valid-Until: $out"
[[ "$out" != *"W: "* && "$out" != *"E: "* ]] || fail "apt-get update complained: $out"
# Two days later (apt's clock only), as a mirror that kept serving this index would be seen.
if out=$(faketime '+2 days' "${apt_get[@]}" update 2>&1); then
  fail "apt-get update took an index past its Valid-Until: $out"
fi
echo "$out" | grep -E '^(W|E):' || true
[[ "$out" == *"E: Release file for $url/dists/stable/InRelease is expired"* ]] ||
  fail "apt did not refuse the expired index: $out"

# A published version keeps its bytes: the same version with other contents is refused.
published=$(cat "$repo/dists/stable/InRelease")
rebuilt_deb=$(repack "$rotated" "$tmp/rebuilt" "X-Rebuilt: yes")
if out=$(scripts/apt-repository "$repo" "$successor_key" --keyring "$tmp/both.gpg" "$rebuilt_deb" 2>&1); then
  fail "version $rotated was published again with other contents: $out"
fi
[[ "$out" == *"already holds other contents: raise the version"* ]] || fail "unexpected refusal: $out"
[ "$published" = "$(cat "$repo/dists/stable/InRelease")" ] || fail "a refused package changed the published index"

echo "== apt repository test: a repository signed with another key"
# The publishing script itself refuses a signature that the players' keyring does not verify.
if out=$(scripts/apt-repository "$repo" "$other_key" --keyring "$keyring_file" "$forged_deb" 2>&1); then
  fail "the repository was signed with a key the players' keyring does not hold: $out"
fi
[[ "$out" == *"does not verify the signature"* ]] || fail "unexpected refusal: $out"
[ "$published" = "$(cat "$repo/dists/stable/InRelease")" ] || fail "a refused signing changed the published index"
# Whoever controls the web server can sign with any key and publish its keyring beside.
scripts/apt-repository "$repo" "$other_key" --keyring "$tmp/other.gpg" "$forged_deb" >/dev/null
# With the lists of the genuine repository already fetched...
out=$(apt_get update 2>&1) || true
echo "$out" | grep -E '^(W|E):' || true
[[ "$out" == *"NO_PUBKEY ${other_key: -16}"* ]] || fail "apt did not name the unknown key: $out"
[[ "$out" == *"The repository is not updated and the previous index files will be used"* ]] ||
  fail "apt did not keep the genuine lists: $out"
out=$(apt_get -s upgrade 2>&1) || fail "apt-get -s upgrade failed: $out"
[[ "$out" == *"0 upgraded, 0 newly installed"* ]] || fail "apt offered the forged version: $out"
# ...and on a system that never saw the repository before.
rm -rf "$tmp/apt/lists"
mkdir -p "$tmp/apt/lists/partial"
if out=$(apt_get update 2>&1); then fail "apt-get update accepted the forged repository: $out"; fi
echo "$out" | grep -E '^(W|E):' || true
[[ "$out" == *"E: The repository '$url stable InRelease' is not signed."* ]] ||
  fail "apt did not refuse the forged repository: $out"
[ "$(installed_version)" = "$rotated" ] || fail "norvex-kaelis changed to $(installed_version)"

# Removing the package (not only purging it) takes the source entry with the keyring: an entry
# left without its keyring would make every later `apt update` of the machine fail.
echo "== apt repository test: removing"
dpkg --remove norvex-kaelis >/dev/null
for file in "$source_file" "$keyring_file"; do
  if [ -e "$file" ]; then fail "$file is left after removing the package"; fi
done
if [ "$(dpkg-query -W -f='${db:Status-Status}' norvex-kaelis 2>/dev/null)" = config-files ]; then
  dpkg --purge norvex-kaelis >/dev/null
fi
installed=0
stop_server
echo "apt repository test: passed (installed $version; apt upgraded it to $next, then to $rotated signed with the successor key; a repository signed with another key was refused)"
