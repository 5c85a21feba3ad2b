#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh          normal build, all tests
#   ./test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build, all tests
#   ./test.sh tsan     ThreadSanitizer build, all tests
#   ./test.sh build    install and build only (used by ./run.sh)
#   ./test.sh ci       all three: normal, asan, tsan (what CI runs)
# Tests labelled x11 run after the others under an Xvfb of their own on a free display.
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
  xvfb xauth xdotool x11-utils xclip imagemagick trayer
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
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -LE x11

# The X11 tests share one server (focus, clipboard), so they run one at a time.
xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
trap stop_xvfb EXIT
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
if [ ! -s "$display_file" ]; then
  echo "Xvfb did not start" >&2
  rm -f "$display_file"
  exit 1
fi
x11_display=":$(head -n1 "$display_file")"
rm -f "$display_file"
DISPLAY="$x11_display" ctest --test-dir "$dir" --output-on-failure -j1 -L x11
stop_xvfb
