#!/bin/sh
# Installs the Debian 12 packages Veltrano needs. Without options: what the release build and the
# window need. With --dev: also the test suite's tools, the benchmarks, the sanitizer and fuzzing
# compilers, the packaging and cross-check tools, and the browser test's chromium with
# puppeteer-core, the Kubernetes manifests' checker (from npm, pinned by
# tests/web/package-lock.json and tests/k8s/package-lock.json) and the Slurm daemons that
# tests/cluster/slurm.sh runs its job on. With --slurm: only those daemons, for that test alone.
# With --containers: the container engine, its runtime and debootstrap, for
# tests/cluster/container.sh alone.
# Installs only what is missing; works as root and, for other users, through sudo.
set -eu

packages="
  cmake ninja-build g++ pkg-config
  qt6-base-dev libegl-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev libboost-dev
  libdeflate-dev libwebp-dev
  libegl1 libegl-mesa0 libgl1-mesa-dri qt6-image-formats-plugins fonts-liberation2
"
dev_packages="
  libgtest-dev libbenchmark-dev libcpp-httplib-dev libx11-dev xvfb xauth fonts-dejavu-core hyperfine
  clang libclang-rt-14-dev
  desktop-file-utils appstream binutils-mingw-w64-x86-64 dpkg-dev bash-completion groff man-db lintian
  chromium curl time
"
# The test starts these itself from a scratch folder; nothing here configures or starts them.
slurm_packages="slurmctld slurmd slurm-client munge"
# runc, not crun, which refuses this kind of machine's mixed cgroup hierarchy; the test makes its
# own base image with debootstrap, since these machines pull from no registry.
container_packages="podman buildah runc debootstrap curl"
dev=""
case "${1:-}" in
  --dev)
    dev=1
    packages="$packages $dev_packages $slurm_packages"
    # Debian's Node.js, unless the machine has one of its own.
    command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
    ;;
  --slurm) packages="$slurm_packages" ;;
  --containers) packages="$container_packages" ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--dev | --slurm | --containers]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# The browser test's driver; chromium itself comes from Debian, never from a download.
install_page_test_driver() {
  [ -n "$dev" ] || return 0
  here=$(dirname "$0")/../tests/web
  [ -f "$here/node_modules/puppeteer-core/package.json" ] && return 0
  echo "setup: installing puppeteer-core in tests/web"
  (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}
# The Kubernetes API's schemas and a YAML parser, for tests/k8s.
install_manifest_checker() {
  [ -n "$dev" ] || return 0
  here=$(dirname "$0")/../tests/k8s
  [ -f "$here/node_modules/kubernetes-models/package.json" ] && return 0
  echo "setup: installing kubernetes-models in tests/k8s"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
}

if [ -z "$missing" ]; then
  install_page_test_driver
  install_manifest_checker
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1; then
  run="sudo"
else
  echo "setup: these packages are missing and neither root nor sudo is available:$missing" >&2
  exit 1
fi
echo "setup: installing$missing"
$run env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
install_page_test_driver
install_manifest_checker
