#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ tests through CTest
# and, beside them, the Python module through pytest. By default the build uses AddressSanitizer and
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
# pytest runs beside CTest, its report printed after CTest's: neither keeps every core busy to its
# end, together they do.
pytest_log="$build/pytest.log"
(
  if [ "$sanitize" = "1" ]; then
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0:malloc_context_size=5
  fi
  PYTHONPATH="$build/vestrin-py" exec /usr/bin/python3 -m pytest -q -p no:cacheprovider vestrin-py/tests
) > "$pytest_log" 2>&1 &
pytest_pid=$!
ctest_status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || ctest_status=$?
pytest_status=0
wait "$pytest_pid" || pytest_status=$?
cat "$pytest_log"
if [ "$ctest_status" != 0 ] || [ "$pytest_status" != 0 ]; then
  echo "failed: CTest exit $ctest_status, pytest exit $pytest_status" >&2
  exit 1
fi
