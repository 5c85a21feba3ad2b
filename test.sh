#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh          normal build, all tests
#   ./test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build, all tests
#   ./test.sh tsan     ThreadSanitizer build, all tests
#   ./test.sh build    install and build only (used by ./run.sh)
#   ./test.sh ci       all three: normal, asan, tsan (what CI runs)
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build needs.
PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
  libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libpng-dev
  libfreetype-dev libfontconfig-dev fontconfig fonts-dejavu-core
  libasound2-dev
  libxcb1-dev libxcb-shm0-dev libxcb-keysyms1-dev libxcb-icccm4-dev libxcb-ewmh-dev
  libxcb-xtest0-dev libxcb-image0-dev
  xvfb xauth xdotool x11-utils xclip imagemagick
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-x
  clang libclang-rt-14-dev
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages; run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

mode="${1:-normal}"
if [ "$mode" = ci ]; then
  "$0" normal && "$0" asan && "$0" tsan
  exit $?
fi
case "$mode" in
  normal|build) dir=build; sanitize="" ;;
  asan) dir=build-asan; sanitize=asan ;;
  tsan) dir=build-tsan; sanitize=tsan ;;
  *) echo "usage: $0 [asan|tsan|build]" >&2; exit 2 ;;
esac

install_missing
cmake -S . -B "$dir" -DVCAP_WERROR=ON -DVCAP_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j"$(nproc)"
[ "$mode" = build ] && exit 0

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
