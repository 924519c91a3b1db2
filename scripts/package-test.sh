#!/bin/sh
# Builds the Debian package from the release preset and checks it: its file list, lintian's
# verdict, its changelog and dependencies, then the installed programs. With --install (as root,
# as CI runs it) the package is installed with apt-get, used, removed again, and nothing of it
# may remain; without, it is unpacked into a scratch folder and the programs are run from there.
set -eu
cd "$(dirname "$0")/.."
mode=${1:-}
fail() { echo "package-test: $*" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release
rm -f build/release/veltrano_*.deb
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/veltrano_*.deb)
echo "package-test: built $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#' | grep -v '/$' | sort >"$scratch/files"
app_id=$(grep -o '[^/]*\.desktop$' "$scratch/files" | sed 's/\.desktop$//')
[ -n "$app_id" ] || fail "no desktop entry in the package"
for f in /usr/bin/veltrano /usr/bin/veltrano-render \
         "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"; do
  grep -qx "$f" "$scratch/files" || fail "missing $f"
done
for f in /usr/share/doc/veltrano/copyright /usr/share/doc/veltrano/changelog.Debian.gz \
         /usr/share/man/man1/veltrano.1.gz /usr/share/man/man1/veltrano-render.1.gz \
         /usr/share/bash-completion/completions/veltrano-render; do
  grep -qx "$f" "$scratch/files" || fail "missing $f"
done
for size in 16 24 32 48 64 128 256; do
  f="/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  grep -qx "$f" "$scratch/files" || fail "missing $f"
done
unexpected=$(grep -vE '^/usr/(bin|share/(applications|metainfo|icons/hicolor|doc|man/man1|bash-completion/completions|lintian/overrides))/' "$scratch/files" || true)
[ -z "$unexpected" ] || fail "files outside the usual folders: $unexpected"

# Debian's own checker of packages: no error and no warning.
lintian --fail-on error,warning "$deb" || fail "lintian found problems"
echo "package-test: lintian found nothing to mend"
# The changelog the package carries is one Debian's tools read, for the version it is.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/veltrano/changelog.Debian.gz | gunzip \
  >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's newest entry is not the package's version"

depends=$(dpkg-deb -f "$deb" Depends)
echo "package-test: Depends: $depends"
for d in libegl1 libegl-mesa0 libgl1-mesa-dri libqt6widgets6 libpng16-16 libjpeg62-turbo libdeflate0 libwebp7 fonts-liberation2; do
  echo "$depends" | grep -qE "(^|, )$d( |,|$)" || fail "Depends lacks $d"
done

check_programs() { # $1: the folder holding the installed programs
  # The package's version is the program's with the packaging revision after the last "-".
  version=$(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')
  "$1/veltrano-render" --version | grep -qx "veltrano-render $version" ||
    fail "veltrano-render --version"
  "$1/veltrano-render" --y 35 --radius 20 -o "$scratch/box.png"
  head -c 8 "$scratch/box.png" | od -An -tx1 | tr -d ' \n' | grep -qx 89504e470d0a1a0a ||
    fail "the render is not a PNG"
  # A batch of two shots from standard input, as a container's entry point would run it;
  # the batch's shot equals the one-shot render.
  printf '{"output": "%s", "y": 35, "radius": 20}\n{"output": "%s", "y": 90}\n' \
    "$scratch/batch-1.png" "$scratch/batch-2.png" |
    "$1/veltrano-render" --batch - --shard 0/1 --progress=none 2>/dev/null ||
    fail "veltrano-render --batch"
  cmp -s "$scratch/box.png" "$scratch/batch-1.png" || fail "the batch's shot differs"
  [ -s "$scratch/batch-2.png" ] || fail "the batch's second shot is missing"
  # The service answers the same shot, and SIGTERM ends it with 0.
  "$1/veltrano-render" --serve 127.0.0.1:0 2>"$scratch/serve.log" &
  service=$!
  for _ in $(seq 100); do grep -q "serving on" "$scratch/serve.log" && break; sleep 0.1; done
  port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$scratch/serve.log")
  [ -n "$port" ] || fail "veltrano-render --serve did not start: $(cat "$scratch/serve.log")"
  curl -sf -o "$scratch/served.png" "http://127.0.0.1:$port/render?y=35&radius=20" ||
    fail "the service did not answer"
  kill -TERM "$service"
  wait "$service" || fail "the service did not exit 0 on SIGTERM"
  cmp -s "$scratch/box.png" "$scratch/served.png" || fail "the service's shot differs"
  echo "package-test: rendered a box shot, a batch and a service's answer from the installed programs"
}

if [ "$mode" = "--install" ]; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >/dev/null
  check_programs /usr/bin
  # The window program starts from the menu's entry and keeps running (there is no display here
  # but the one xvfb-run gives it).
  xvfb-run -a sh -c 'veltrano & pid=$!; sleep 5; kill -0 $pid && kill $pid' ||
    fail "the installed window program did not keep running"
  desktop-file-validate "/usr/share/applications/$app_id.desktop"
  # man and bash find the manual pages and the completion where the package put them.
  { man -w veltrano && man -w veltrano-render; } >/dev/null || fail "man does not find the pages"
  bash -c '. /usr/share/bash-completion/bash_completion &&
           __load_completion veltrano-render && complete -p veltrano-render' >/dev/null ||
    fail "bash does not load the completion of veltrano-render"
  appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q veltrano >/dev/null
  while read -r f; do
    [ ! -e "$f" ] || fail "left behind after removal: $f"
  done <"$scratch/files"
  ! dpkg-query -W veltrano >/dev/null 2>&1 || fail "still registered after removal"
  echo "package-test: installed, used and removed cleanly"
else
  dpkg-deb -x "$deb" "$scratch/root"
  check_programs "$scratch/root/usr/bin"
fi
