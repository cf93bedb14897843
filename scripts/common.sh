# Shared by the project's commands: install what the build needs, then
# configure and build. Sourced, not run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# What building and running the host need (./scripts/run, ./scripts/package),
# then what the tests, benchmarks and pictures add: the test frameworks, the
# real terminals, clients and tools they drive.
RUN_PACKAGES=(build-essential cmake pkg-config libcli11-dev libre2-dev nlohmann-json3-dev
              libsodium-dev libtelnet-dev libuv1-dev libtermkey-dev libpng-dev libssh-dev
              libmosquitto-dev libwebsockets-dev libwebsockets-evlib-uv console-data
              libvterm-dev)
TEST_PACKAGES=(clang-format libgtest-dev libgmock-dev libbenchmark-dev telnet tmux
               xvfb xterm xdotool openssh-client python3-paramiko tcpdump
               mosquitto chromium python3-pyte curl openssl)
PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# build DIR [--target TARGET] [cmake arguments...]: everything, or only TARGET
# and what it needs.
build() {
  local dir=$1 target=()
  shift
  if [ "${1:-}" = --target ]; then
    target=(--target "$2")
    shift 2
  fi
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" "${target[@]}" -j "$(nproc)"
}
