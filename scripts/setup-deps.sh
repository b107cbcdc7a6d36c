#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian's packages. Idempotent.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev libqt6svg6 qt6-l10n-tools qt6-translations-l10n
  libgl-dev libxkbcommon-dev
  libsqlite3-dev sqlite3
  libssl-dev openssl
  libxml2-dev libxmlsec1-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libzip-dev zip unzip
  libxlsxwriter-dev
  libqrcodegencpp-dev libqrencode-dev libdeflate-dev
  libharfbuzz-dev
  libqpdf-dev qpdf
  qtkeychain-qt6-dev
  fonts-roboto-unhinted fonts-material-design-icons-iconfont fonts-dejavu-core fonts-urw-base35
  libcpp-httplib-dev
  libbenchmark-dev libgtest-dev
  clang-14 libclang-rt-14-dev llvm-14
  poppler-utils zbar-tools
  python3-cryptography python3-fonttools python3-openpyxl
  xvfb xauth
  dbus gnome-keyring libsecret-1-0 libsecret-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
