#!/usr/bin/env bash
# Installs the Debian 12 packages stemdesk builds, runs and tests with,
# only those that are missing. Safe to run again.
#   scripts/install-deps.sh          what run.sh and test.sh need
#   scripts/install-deps.sh --fuzz   also clang and its libFuzzer (scripts/fuzz.sh)
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-multimedia-dev
  libsndfile1-dev libsoxr-dev librubberband-dev libaubio-dev
  ffmpeg yt-dlp python3 ca-certificates
  # Demucs's own environment (stemdesk-cli setup-demucs): venv, and the
  # headers that diffq, for the quantized models, is built with
  python3-venv python3-dev
  pulseaudio pulseaudio-utils
  time
  # for the benchmarks only (bench/duck_model.py, the repair's numpy/scipy model)
  python3-numpy python3-scipy bc
)
if [[ "${1:-}" == "--fuzz" ]]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
