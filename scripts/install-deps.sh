#!/usr/bin/env bash
# Installs what building, testing and benchmarking need, from Debian's packages.
# Does nothing when everything is already present; needs no terminal and no stdin.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libyaml-dev librust-blake3-dev libboost-json1.81-dev libicu-dev libre2-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-venv python3-setuptools python3-wheel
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
# install.
mcp_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/mcp"
stamp="$mcp_dir/node_modules/.mobrel-lock-stamp"
if [[ ! -f "$stamp" ]] || ! cmp -s "$stamp" "$mcp_dir/package-lock.json"; then
  echo "installing the MCP test packages (npm ci in tests/mcp)"
  (cd "$mcp_dir" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
  cp "$mcp_dir/package-lock.json" "$stamp"
fi
