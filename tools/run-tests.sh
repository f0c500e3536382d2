#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ tests through CTest,
# then the Python module through pytest. By default the build uses AddressSanitizer and
# UndefinedBehaviorSanitizer (SANITIZE=0 turns them off); the module is then loaded with the
# sanitizer runtime preloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# Compiler-cache keys relative to the source root, so clones in other folders share the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
sanitize="${SANITIZE:-1}"
if [ "$sanitize" = "1" ]; then build=build/tests-asan; flag=ON; else build=build/tests; flag=OFF; fi
jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESTRIN_SANITIZE="$flag" \
  -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
if [ "$sanitize" = "1" ]; then
  export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0
fi
PYTHONPATH="$build/vestrin-py" /usr/bin/python3 -m pytest -q -p no:cacheprovider vestrin-py/tests
