# Sourced by scripts/test and scripts/run: installs the Debian packages the
# build needs when any is missing. Works as root without a terminal.
MAVREL_PACKAGES=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev lld pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libisal-dev libjpeg-dev libicu-dev libsqlite3-dev libcrypt-dev
  qt6-base-dev qt6-qpa-plugins
  openssl xvfb xauth poppler-utils zbar-tools fonts-liberation2 fonts-dejavu-core
)

mavrel_install_deps() {
  local missing=()
  local p
  for p in "${MAVREL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
