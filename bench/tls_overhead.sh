#!/usr/bin/env bash
# What TLS adds to one posted row: bench_tls --posted-row from this build and from a build with
# the plain-TCP transport (COTACAO_PLAIN_TRANSPORT_FOR_BENCH, made here beside it and used for
# nothing else), in alternating rounds; the ratio of their medians, with the per-round spread.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
plain=$build-plain-transport
cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_BENCH=ON \
  -DCOTACAO_PLAIN_TRANSPORT_FOR_BENCH=ON >/dev/null
cmake --build "$plain" -j 3 --target bench_tls cotacao-server >/dev/null
python3 - "$build" "$plain" <<'PY'
import json
import os
import statistics
import subprocess
import sys

ROUNDS = 5


def posted_row(build):
    env = dict(os.environ, COTACAO_BIN_DIR=os.path.join(build, "bin"))
    out = subprocess.run([os.path.join(build, "bench", "bench_tls"), "--posted-row"], env=env, check=True,
                         capture_output=True, text=True, timeout=600).stdout
    return float(out.split()[-1])


tls, plain = [], []
for _ in range(ROUNDS):
    tls.append(posted_row(sys.argv[1]))
    plain.append(posted_row(sys.argv[2]))
ratios = [t / p for t, p in zip(tls, plain)]
print("FIGURE " + json.dumps({
    "name": "tls: one posted row over TLS / plain TCP (benchmark build)",
    "value": round(statistics.median(tls) / statistics.median(plain), 4), "unit": "x",
    "anchor": "plain TCP posted row (us)", "anchor_value": round(statistics.median(plain), 1), "anchor_unit": "us",
    "target": 1.1, "higher_is_better": False,
    "spread": [round(min(ratios), 4), round(max(ratios), 4)], "tls_us": tls, "plain_us": plain}))
PY
