#!/usr/bin/env bash
# Installs what is missing, builds and installs the `vestrin` package, then runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# Compiler-cache keys relative to the source root, so clones in other folders share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=true
/usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps --break-system-packages --root-user-action=ignore .
cd examples && /usr/bin/python3 example.py
