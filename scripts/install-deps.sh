#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when all are present.
#   scripts/install-deps.sh            everything: the program, the tests and their peers
#   scripts/install-deps.sh --program  only what building and running the program needs
set -euo pipefail

only_program=false
case "${1:-}" in
  "") ;;
  --program) only_program=true ;;
  *) echo "usage: $0 [--program]" >&2; exit 2 ;;
esac

# The compiler, the libraries the program links, and the font of its desktop window.
program_packages=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev libboost-program-options1.81-dev
  libssl-dev libcurl4-openssl-dev libicu-dev libfmt-dev libncurses-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
)
# The test framework, the format check, and the peers the tests run: IRC servers, tmux, Xvfb,
# Chromium, and logrotate (the README's rotation rule is run by it).
test_packages=(
  libgtest-dev libgmock-dev clang-format
  ngircd inspircd openssl tmux python3 logrotate
  chromium
  xvfb xdotool x11-apps
)

packages=("${program_packages[@]}")
if ! $only_program; then
  packages+=("${test_packages[@]}")
  # The browser tests run on Node.js. An image may bring its own build of nodejs that includes
  # npm (and conflicts with Debian's npm package), so each is installed only when its command is
  # missing.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The browser tests' packages, pinned by their lock file; installed again only when the lock
# file changed since the last install.
browser_tests_npm_ci() {
  $only_program && return 0
  local dir lock stamp
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/web/browser"
  lock="$dir/package-lock.json"
  stamp="$dir/node_modules/.package-lock.json"
  if [ -d "$dir/node_modules" ] && [ -f "$stamp" ] && [ "$stamp" -nt "$lock" ]; then
    return 0
  fi
  echo "Installing the browser tests' npm packages"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}

if [ ${#missing[@]} -eq 0 ]; then
  browser_tests_npm_ci
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The IRC servers come with services that would hold the test ports; the tests start their own.
if ! $only_program; then
  for svc in ngircd inspircd; do
    if command -v systemctl >/dev/null 2>&1; then "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
    "${sudo_cmd[@]}" service "$svc" stop >/dev/null 2>&1 || true
  done
fi

browser_tests_npm_ci
