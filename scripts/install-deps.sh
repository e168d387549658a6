#!/usr/bin/env bash
# Installs what building, testing and benchmarking need, from Debian's packages.
# Does nothing when everything is already present; needs no terminal and no stdin.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libyaml-dev librust-blake3-dev libboost-json1.81-dev libicu-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-venv python3-setuptools python3-wheel
  chromium
)
if [[ "${MOBREL_WITH_FUZZ:-0}" == 1 ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

# The MCP gateway's tests run the MCP SDK and a reference server on Node.js.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo -n)
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq </dev/null
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The pinned npm packages, installed again only when the lockfile changed since the last
# install: the MCP tests' client and server, the Node package's binding (whose native parts
# are inside its npm package: no install script is needed, none runs), and the frameworks of
# the Node examples (after node/, which they use).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
npm_ci() {
  local dir=$1
  shift
  local stamp="$dir/node_modules/.mobrel-lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$stamp" "$dir/package-lock.json"; then
    echo "installing the npm packages of ${dir#"$root"/} (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error "$@" </dev/null)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_ci "$root/tests/mcp"
npm_ci "$root/node" --ignore-scripts
npm_ci "$root/examples/node" --ignore-scripts
# The report's browser tests drive the Chromium installed above: no browser is downloaded.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm_ci "$root/tests/report"
