#!/bin/sh
# Builds deploy/Containerfile with podman from the Debian package and runs the image as users do:
# a batch over a mounted folder, and the service with a read-only root, each shot compared byte
# for byte with the host's one-shot render of the same version. The base image is a Debian 12
# made here with debootstrap from the machine's own archive (these machines pull from no
# registry) and kept as build/container/debian-base-12.tar for the next run. Storage, run state,
# configuration, containers and images live in one scratch folder that is removed at the end;
# nothing is written under /etc. Runs as root, as CI does.
#
#   tests/cluster/container.sh [--render PATH] [--fresh]
#     --render  the host's program (default: build/release/bin/veltrano-render, built with the
#               package by scripts/package-test.sh when the package is missing)
#     --fresh   make the base again rather than reuse build/container/debian-base-12.tar
set -eu
cd "$(dirname "$0")/../.."
root=$PWD

render=""
fresh=""
while [ $# -gt 0 ]; do
  case "$1" in
    --render) render=$(realpath -- "${2:?--render needs a path}"); shift 2 ;;
    --fresh) fresh=1; shift ;;
    *) echo "usage: tests/cluster/container.sh [--render PATH] [--fresh]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "container test: must run as root, as rootful podman does" >&2; exit 2; }

scripts/setup.sh --containers

wait_service=120
wait_stop=60
image=localhost/veltrano-render:test
base_image=localhost/debian-base:12
service=veltrano-render-service-$$
base_cache=$root/build/container/debian-base-12.tar

started=$(date +%s)
step_started=$started
timings=""
# Ends the step now under way, named $1, and keeps its duration for the summary.
step_done() {
  now=$(date +%s)
  timings="$timings$(printf '  %-34s %4d s' "$1" $((now - step_started)))
"
  echo "container test: $1 ($((now - step_started)) s)"
  step_started=$now
}

fail() {
  echo "container test: FAIL: $*" >&2
  exit 1
}

# ---- the package and the host's program of the same version
deb=$(ls build/release/veltrano_*_amd64.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  scripts/package-test.sh
  deb=$(ls build/release/veltrano_*_amd64.deb | head -n 1)
  step_done "package built"
fi
[ -n "$render" ] || render=$root/build/release/bin/veltrano-render
[ -x "$render" ] || fail "no program at $render"
version=$(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')
[ "$("$render" --version)" = "veltrano-render $version" ] ||
  fail "$render is $("$render" --version), the package $deb is $version"

# Whatever --root says, containers/image keeps root's cache of layer digests in
# /var/lib/containers/cache, and podman's clean-up of a finished container calls runc without
# --runtime-flag, so runc makes /run/runc; the test removes either when it was the one to make it.
made_by_test=""
for d in /var/lib/containers /run/runc; do
  [ -e "$d" ] || made_by_test="$made_by_test $d"
done
scratch=$(mktemp -d /tmp/veltrano-container.XXXXXX)
mkdir "$scratch/storage" "$scratch/run" "$scratch/libpod" "$scratch/networks" "$scratch/tmp" \
  "$scratch/context" "$scratch/host" "$scratch/answers"
# podman's and buildah's temporary files go here too, not to /var/tmp.
export TMPDIR="$scratch/tmp"

# podman asks for more open files and processes per container than the hard limits of these
# machines, where even root may not raise them (no CAP_SYS_RESOURCE); podman itself then runs
# with at most 32768 processes, and runc cannot give a container more than podman has.
hard_limit() { awk -v name="$1" 'index($0, name) == 1 { print $(NF - 1) }' /proc/self/limits; }
nofile=$(hard_limit "Max open files")
[ "$nofile" = unlimited ] && nofile=1048576
nproc=$(hard_limit "Max processes")
{ [ "$nproc" = unlimited ] || [ "$nproc" -gt 32768 ]; } && nproc=32768
export CONTAINERS_CONF="$scratch/containers.conf"
cat >"$CONTAINERS_CONF" <<CONF
[containers]
default_ulimits = ["nofile=$nofile:$nofile", "nproc=$nproc:$nproc"]
[engine]
image_copy_tmp_dir = "$scratch/tmp"
CONF

# crun refuses the mixed cgroup hierarchy of these machines; without systemd as init, podman
# manages cgroups itself. Events go to a file under --tmpdir rather than to a journal.
# mktemp's name has no blanks, so the flags can be one word-split string.
podman_flags="--root $scratch/storage --runroot $scratch/run --tmpdir $scratch/libpod
  --network-config-dir $scratch/networks --storage-driver overlay --runtime runc
  --runtime-flag root=$scratch/runc --events-backend file"
[ -d /run/systemd/system ] || podman_flags="$podman_flags --cgroup-manager cgroupfs"
# shellcheck disable=SC2086
pm() { podman $podman_flags "$@"; }

cleanup() {
  status=$?
  trap - EXIT INT TERM
  if [ "$status" -ne 0 ] && pm container exists "$service" 2>/dev/null; then
    echo "---- the service's log (last lines)" >&2
    pm logs --tail 20 "$service" >&2 2>&1 || true
  fi
  pm rm --force --all --time 10 >/dev/null 2>&1 || true
  pm rmi --force --all >/dev/null 2>&1 || true
  # Anything podman left mounted in the scratch folder goes before the folder does, deepest
  # first, so removing the folder never reaches through a mount.
  grep -o " $scratch/[^ ]*" /proc/mounts | sort -r | while read -r mount; do
    umount -l "$mount" 2>/dev/null || true
  done
  rm -rf -- "$scratch"
  for d in $made_by_test; do
    rm -rf -- "$d"
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- a Debian 12 base from the machine's own archive
# The first archive of bookworm proper that apt's sources name (deb822 or one-line style).
archive_uri() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; main = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
          if ($i ~ /^Suites:/) { n = split($i, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == "bookworm") main = 1 }
        }
        if (main && uris != "") { split(uris, u, /[ \t]+/); print u[1]; exit }
      }' /etc/apt/sources.list.d/debian.sources
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -E 's/\[[^]]*\]//' /etc/apt/sources.list | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }'
  fi
}
if [ -n "$fresh" ] || [ ! -s "$base_cache" ]; then
  archive=$(archive_uri | head -n 1)
  [ -n "$archive" ] || archive=http://deb.debian.org/debian
  echo "container test: debootstrap bookworm from $archive"
  debootstrap --variant=minbase bookworm "$scratch/rootfs" "$archive" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -n 20 "$scratch/debootstrap.log" >&2; fail "debootstrap failed"; }
  # The image's apt reads the same archives as the machine, updates and security included.
  for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    [ -f "$f" ] && cp -- "$f" "$scratch/rootfs$f"
  done
  [ -f /etc/apt/sources.list.d/debian.sources ] && rm -f -- "$scratch/rootfs/etc/apt/sources.list"
  rm -rf "$scratch/rootfs/var/lib/apt/lists/"* "$scratch/rootfs/var/cache/apt/"*.bin \
    "$scratch/rootfs/var/cache/apt/archives/"*.deb "$scratch/rootfs/var/log/"*.log
  mkdir -p "$(dirname "$base_cache")"
  tar --numeric-owner -C "$scratch/rootfs" -cf "$base_cache.part" .
  mv -- "$base_cache.part" "$base_cache"
  rm -rf -- "$scratch/rootfs"
  step_done "debootstrap (base made)"
fi
pm import --quiet "$base_cache" "$base_image" >/dev/null
step_done "base imported"

# ---- the image, from a context holding the package alone
mkdir -p "$scratch/context/build/release"
cp -- "$deb" "$scratch/context/build/release/"
pm build --quiet --network host --build-arg "BASE=$base_image" -f "$root/deploy/Containerfile" \
  -t "$image" "$scratch/context" >"$scratch/build.log" 2>&1 ||
  { tail -n 30 "$scratch/build.log" >&2; fail "podman build failed"; }
size=$(pm image inspect --format '{{.Size}}' "$image")
base_size=$(pm image inspect --format '{{.Size}}' "$base_image")
step_done "image built"

# No layer keeps a package file, apt's lists or its caches: a file that a later step deletes
# still takes room in the layer that added it.
pm image save --quiet --format oci-dir -o "$scratch/layers" "$image"
for blob in "$scratch/layers/blobs/sha256/"*; do
  tar -tf "$blob" 2>/dev/null || true
done | grep -E '\.deb$|^(\./)?var/lib/apt/lists/[^/]+$|^(\./)?var/cache/apt/[^/]+\.bin$' |
  grep -v '/\.wh\.' >"$scratch/kept" || true
[ ! -s "$scratch/kept" ] || fail "the image's layers keep: $(cat "$scratch/kept")"
rm -rf -- "$scratch/layers"

# No compiler, no package lists, caches or package files stay in the image.
leftovers=$(pm run --rm --network host --user root --entrypoint sh "$image" -c '
  find /var/lib/apt/lists /var/cache/apt -type f ! -name lock
  find / -xdev -name "*.deb"
  for c in cc gcc c++ g++ clang; do command -v "$c" || true; done')
[ -z "$leftovers" ] || fail "the image keeps: $leftovers"
[ "$(pm run --rm --network host "$image" --version)" = "veltrano-render $version" ] ||
  fail "the image's program is not version $version"
step_done "image checked"

# ---- a batch over a mounted folder, owned by the image's user
work=$scratch/work
mkdir "$work"
cat >"$work/manifest.jsonl" <<'JSONL'
# built-in pictures, four poses
{"y": 35, "radius": 20, "output": "shots/front.png"}
{"x": 20, "y": 320, "z": 10, "corner": "left", "size": "480x360", "output": "shots/left.png"}
{"x": 340, "y": 150, "radius": 45, "distance": 30, "output": "shots/back.png"}
{"y": 60, "size": "300x400", "format": "png", "output": "shots/tall.png"}
JSONL
chown -R 10001:10001 "$work"
pm run --rm --network host -v "$work:/work" "$image" \
  --batch /work/manifest.jsonl --report /work/report.jsonl --progress none ||
  fail "the batch in the container failed: $(cat "$work/report.jsonl" 2>/dev/null)"
[ "$(grep -c '"status": *"ok"' "$work/report.jsonl")" -eq 4 ] ||
  fail "not every line rendered: $(cat "$work/report.jsonl")"
"$render" --y 35 --radius 20 -o "$scratch/host/front.png"
"$render" --x 20 --y 320 --z 10 --corner left --size 480x360 -o "$scratch/host/left.png"
"$render" --x 340 --y 150 --radius 45 --distance 30 -o "$scratch/host/back.png"
"$render" --y 60 --size 300x400 -o "$scratch/host/tall.png"
for shot in front left back tall; do
  cmp -- "$scratch/host/$shot.png" "$work/shots/$shot.png" >&2 ||
    fail "the container's $shot.png differs from the host's one-shot render"
done
step_done "batch in a container"

# ---- the service, read-only root, host network on a free loopback port
free_port() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
    # Exit 7: nothing accepted the connection, so no one listens there.
    code=0
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" || code=$?
    [ "$code" -eq 7 ] && { echo "$port"; return 0; }
  done
  return 1
}
port=$(free_port) || fail "no free loopback port"
url=http://127.0.0.1:$port
pm run -d --name "$service" --read-only --read-only-tmpfs=false --network host "$image" \
  --serve "127.0.0.1:$port" --jobs 2 >/dev/null
waited=0
until curl -sf --max-time 2 "$url/healthz" >/dev/null 2>&1; do
  [ "$(pm inspect --format '{{.State.Running}}' "$service")" = true ] ||
    fail "the service's container ended before it answered"
  waited=$((waited + 1))
  [ "$waited" -le "$wait_service" ] || fail "no answer on $url/healthz after $wait_service s"
  sleep 1
done
step_done "service up"

png_signature=89504e470d0a1a0a
png_end=0000000049454e44ae426082
# Checks that the answer in $1 is a whole PNG, the same bytes as the host's render in $2.
same_png() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "$png_signature" ] || fail "$1 is no PNG"
  [ "$(tail -c 12 "$1" | od -An -tx1 | tr -d ' \n')" = "$png_end" ] || fail "$1 is cut short"
  cmp -- "$2" "$1" >&2 || fail "$1 differs from the host's render"
}
curl -sf --max-time 60 -o "$scratch/answers/get.png" "$url/render?y=35&radius=20&corner=left&size=400x300" ||
  fail "GET /render did not answer 200"
"$render" --y 35 --radius 20 --corner left --size 400x300 -o "$scratch/host/get.png"
same_png "$scratch/answers/get.png" "$scratch/host/get.png"
# An uploaded front picture: one of the batch's shots.
curl -sf --max-time 60 -o "$scratch/answers/post.png" -F "main=@$work/shots/tall.png" \
  -F x=15 -F y=300 -F z=5 -F radius=30 -F size=360x360 "$url/render" ||
  fail "POST /render did not answer 200"
"$render" --main "$work/shots/tall.png" --x 15 --y 300 --z 5 --radius 30 --size 360x360 \
  -o "$scratch/host/post.png"
same_png "$scratch/answers/post.png" "$scratch/host/post.png"
step_done "service renders"

pm kill --signal TERM "$service" >/dev/null
# shellcheck disable=SC2086
code=$(timeout "$wait_stop" podman $podman_flags wait "$service") ||
  fail "the service did not end within $wait_stop s of SIGTERM"
[ "$code" = 0 ] || fail "the service exited $code on SIGTERM"
# What the service said besides its request lines.
pm logs "$service" 2>&1 | grep -v -E "^(GET|POST) " | sed 's/^/container test: service: /' || true
pm rm "$service" >/dev/null
step_done "service stopped by SIGTERM"

total=$(($(date +%s) - started))
echo "container test: image $image, $size bytes ($((size / 1048576)) MiB; the base" \
  "$((base_size / 1048576)) MiB)"
printf 'container test: times\n%s' "$timings"
echo "container test: ok in $total s (4 batch shots and 2 service answers equal the host's renders;"\
  "the service exited 0 on SIGTERM)"
