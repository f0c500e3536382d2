#!/usr/bin/env bash
# Installs what is missing, builds and installs the `vestrin` package, then runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
/usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps --break-system-packages --root-user-action=ignore .
cd examples && /usr/bin/python3 example.py
