#!/usr/bin/env bash
# Fuzzes every fuzz_* target with libFuzzer (clang, ASan + UBSan).
#
#   tools/fuzz.sh [seconds-per-target]     (default 600)
#
# Configures and builds build-fuzz/ with clang-14, then runs each target for
# the given time on a fresh copy of its seed corpus (corpus-work/<target>/;
# the seeds in tests/fuzz/corpus/ are never written). Crash, leak, UB and
# time-out inputs land in build-fuzz/artifacts/<target>/. Fails if any target
# finds one.
set -euo pipefail

seconds=${1:-600}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds-per-target]" >&2
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
jobs=${JOBS:-2}

CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$root" -B "$build" -DCORVANE_FUZZ=ON \
    -DCORVANE_BUILD_GUI=OFF -DCORVANE_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

list=$build/fuzz-targets.tsv
mapfile -t entries < "$list"
if [ ${#entries[@]} -eq 0 ]; then
    echo "no fuzz targets in $list" >&2
    exit 1
fi
names=()
for entry in "${entries[@]}"; do names+=("${entry%%$'\t'*}"); done
cmake --build "$build" -j "$jobs" --target "${names[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for entry in "${entries[@]}"; do
    IFS=$'\t' read -r name exe corpus dict <<< "$entry"
    work=$root/corpus-work/$name
    artifacts=$build/artifacts/$name
    log=$build/$name.log
    rm -rf "$work"
    mkdir -p "$work" "$artifacts"
    cp -R "$corpus"/. "$work"/
    seeds=$(find "$work" -type f | wc -l)

    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$artifacts/")
    [ -n "$dict" ] && args+=(-dict="$dict")

    echo "== $name: ${seconds}s from $seeds seeds (log: $log)"
    status=0
    "$exe" "${args[@]}" "$work" > "$log" 2>&1 || status=$?

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
    corpus_after=$(find "$work" -type f | wc -l)
    line="$name: exit $status, ${runs:-?} runs, ${rate:-?} exec/s, cov ${cov:-?}, ft ${ft:-?},"
    line+=" corpus $seeds -> $corpus_after, peak RSS ${rss:-?} MB"
    summary+=("$line")
    if [ "$status" -ne 0 ]; then
        failed+=("$name")
        echo "$name FAILED; the end of its log:" >&2
        tail -n 40 "$log" >&2
    fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
    exit 1
fi
