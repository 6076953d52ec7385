#!/usr/bin/env bash
# Benchmark: "quintor version" as a whole process. Prints the median wall time
# and the peak resident memory over repeated runs (targets: < 15 ms, < 20 MB).
# Usage: bench/version.sh [runs]   (builds a release binary in build-bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINTOR_TESTS=OFF >/dev/null
ninja -C build-bench quintor >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" python3 - "${1:-50}" <<'PY'
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1])
walls, peaks = [], []
for i in range(runs + 3):
    start = time.perf_counter()
    p = subprocess.Popen(["build-bench/quintor", "version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"quintor version exited with status {status}")
    if i >= 3:  # the first runs warm the page cache
        walls.append(wall)
        peaks.append(usage.ru_maxrss)  # KiB on Linux
print(f"runs: {runs}")
print(f"median wall time: {statistics.median(walls) * 1000:.2f} ms")
print(f"peak memory: {max(peaks) / 1024:.1f} MB")
PY
