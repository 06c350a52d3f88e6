#!/usr/bin/env bash
# All tests: installs what is missing, builds the dev preset with warnings as errors and runs
# its tests, then the AddressSanitizer build and its tests, then the source suites under
# ThreadSanitizer, then (when clang is there) each fuzz target for a short while. Prints the
# summaries, with the skipped tests counted and their reasons named; exits non-zero when
# anything failed. It installs the test packages (scripts/setup.sh --tests).
# Naming stages runs only those: scripts/run-tests.sh dev fuzz
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${MORBEX_FUZZ_SECONDS:-20}"
failed=()
stages=("$@")
if ((${#stages[@]} == 0)); then stages=(dev asan tsan fuzz); fi
wants() {
  local stage
  for stage in "${stages[@]}"; do [[ "$stage" == "$1" ]] && return 0; done
  return 1
}

bash scripts/setup.sh --tests

run_suite() {
  local preset="$1"
  shift
  echo "== $preset: build"
  if ! bash scripts/build.sh "$preset" -- "$@"; then
    failed+=("$preset build")
    return
  fi
  echo "== $preset: tests"
  local log="build/$preset/ctest.log"
  local junit="$root/build/$preset/ctest-junit.xml"
  rm -f "$junit"
  local passed=1
  if ! ctest --test-dir "build/$preset" -j "$jobs" --timeout 300 --output-on-failure --no-tests=error \
      --output-junit "$junit" 2>&1 | tee "$log"; then
    passed=0
  fi
  # Passed, failed and skipped, with the reasons of the skips; CTest's own line counts a
  # skipped test as passed.
  local summary=""
  if [[ -f "$junit" ]] && summary="$(python3 scripts/test_summary.py "$preset" "$junit" 2>/dev/null)"; then
    summaries+=("$summary")
  else
    summaries+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -1 || true)")
  fi
  # The failed tests by name on the last lines, which are what a CI page shows first.
  if ((!passed)); then
    local names
    names="$(sed -n 's/^  failed: //p' <<<"$summary" | paste -sd ' ' - || true)"
    if [[ -z "$names" ]]; then
      names="$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\|Not Run\).*/\1/p' "$log" | paste -sd ' ' - || true)"
    fi
    failed+=("$preset tests${names:+: $names}")
  fi
}

summaries=()
# Warnings are errors in the main build; the sanitizer and fuzz builds look for other faults.
if wants dev; then run_suite dev -DMORBEX_WERROR=ON; fi
if wants asan; then run_suite asan -DMORBEX_BUILD_BENCH=OFF; fi

# ThreadSanitizer over the source suites: readers, the reducer and online changes on shared
# files, readers while the file's tags are edited in place (source_tests); a peak build beside readers, peak requests and the reducer (source_host_tests); the
# sources opened on special files (a FIFO watched from a second thread); and over the encoder
# library's binding, whose first attempts come from several threads.
if wants tsan; then
  echo "== tsan: build"
  if bash scripts/build.sh tsan source_tests source_host_tests fileio_tests encoder_tests; then
    for suite in source_tests source_host_tests; do
      echo "== tsan: $suite"
      if build/tsan/tests/source/$suite 2>&1 | tee "build/tsan/$suite.log" | tail -3; then
        summaries+=("tsan $suite: $(grep -E '^\[  PASSED' "build/tsan/$suite.log" | tail -1)")
      else
        failed+=("tsan $suite")
      fi
    done
    echo "== tsan: special files"
    if build/tsan/tests/fileio/fileio_tests --gtest_filter='SpecialFilesTest.*' 2>&1 |
        tee build/tsan/special_files.log | tail -3; then
      summaries+=("tsan special files: $(grep -E '^\[  PASSED' build/tsan/special_files.log | tail -1)")
    else
      failed+=("tsan special files")
    fi
    echo "== tsan: encoder binding tests"
    if build/tsan/tests/encoder/encoder_tests --gtest_filter='LameBinding.*' 2>&1 |
        tee build/tsan/encoder_tests.log | tail -3; then
      summaries+=("tsan encoder binding: $(grep -E '^\[  PASSED' build/tsan/encoder_tests.log | tail -1)")
    else
      failed+=("tsan encoder binding tests")
    fi
  else
    failed+=("tsan build")
  fi
fi

if ! wants fuzz; then
  :
elif command -v clang++ >/dev/null 2>&1 && compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
  echo "== fuzz: build"
  # Every target of the preset, the module and the host among them, not only the fuzz targets.
  if bash scripts/build.sh fuzz; then
    mkdir -p build/fuzz/artifacts
    for source in fuzz/*_fuzz.cpp; do
      name="$(basename "$source" .cpp)"
      binary="$(find build/fuzz -type f -name "$name" -perm -u+x | head -1)"
      if [[ -z "$binary" ]]; then
        failed+=("fuzz $name: not built")
        continue
      fi
      # New inputs go to a scratch folder; the committed seeds are only read.
      scratch="$(mktemp -d)"
      seeds=()
      if [[ -d "fuzz/corpus/$name" ]]; then seeds=("fuzz/corpus/$name"); fi
      echo "== fuzz: $name for ${fuzz_seconds}s"
      if "$binary" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
          -artifact_prefix="build/fuzz/artifacts/$name-" "$scratch" "${seeds[@]}" \
          >"build/fuzz/$name.log" 2>&1; then
        runs="$(grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" | awk '{print $2}' || true)"
        summaries+=("fuzz $name: ${runs:-?} runs, no failure")
      else
        tail -40 "build/fuzz/$name.log"
        failed+=("fuzz $name")
      fi
      rm -rf "$scratch"
    done
  else
    failed+=("fuzz build")
  fi
else
  echo "== fuzz: skipped (no clang++ or no fuzz targets)"
fi

echo "== summary"
for line in "${summaries[@]}"; do echo "$line"; done
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all passed"
