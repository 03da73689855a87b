#!/usr/bin/env bash
# run_only_configure.sh SOURCE_DIR SCRATCH_DIR
# Configures SOURCE_DIR in SCRATCH_DIR as on a machine without the test
# packages (their CMake packages disabled) and checks that the programs
# scripts/run builds are targets and that no test or benchmark is.
set -euo pipefail
source_dir=$1 dir=$2
rm -rf "$dir"
if ! cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON >"$dir.log" 2>&1; then
  cat "$dir.log"
  echo "FAIL: the tree does not configure without the test packages"
  exit 1
fi
targets=$(ninja -C "$dir" -t targets all | sed 's/:.*//')
programs=(tftpxfer grafdemo pcselftest)
[ -f "$source_dir/terminal/main.cpp" ] && programs+=(cordwell)
status=0
for program in "${programs[@]}"; do
  grep -qx "bin/$program" <<<"$targets" || { echo "FAIL: no target bin/$program"; status=1; }
done
if grep -E '^bin/.*_(test|bench)$' <<<"$targets"; then
  echo "FAIL: test or benchmark targets without the test packages (above)"
  status=1
fi
grep -q "Tests, benchmarks and fuzz targets not built" "$dir.log" || { echo "FAIL: no word that tests are off"; status=1; }
rm -rf "$dir" "$dir.log"
[ $status -eq 0 ] && echo "run-only configure: ${programs[*]} and no tests"
exit $status
