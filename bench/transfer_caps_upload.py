#!/usr/bin/env python3
"""Upload caps of the client's tus uploader against the local @tus/server: driven by
bench/transfer_caps.sh.

For each cap, upload_bench sends one file (large enough to outlast the measurement) paced at the
cap (UPLOAD_RATE, the pacer the transfer controller's share sets). The endpoint's count of the
bytes it received (GET /received), read every 100 ms, gives from 1 s after the start 10 s of
measurement: the total rate and the largest rate over any 1 s.
"""
import os
import statistics
import subprocess
import sys
import time
import urllib.request

bench, endpoint, store, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
received_url = endpoint.rsplit("/", 1)[0] + "/received"
MiB = 1 << 20


def received():
    with urllib.request.urlopen(received_url) as answer:
        return int(answer.read())


def clear_store():
    for name in os.listdir(store):
        os.remove(os.path.join(store, name))


def measure(cap):
    scene = os.path.join(work, "upload.vu3")
    with open(scene, "wb") as f:  # sparse: the pacing, not the disk, is measured
        f.truncate(cap * 14)
    clear_store()
    proc = subprocess.Popen([bench, endpoint, scene], env=dict(os.environ, UPLOAD_RATE=str(cap)),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        time.sleep(1.0)
        samples = []
        start = time.monotonic()
        while time.monotonic() - start < 10.0:
            if proc.poll() is not None:
                raise SystemExit(f"the upload ended within the measurement: {proc.stderr.read()}")
            samples.append((time.monotonic(), received()))
            time.sleep(max(0.0, start + len(samples) * 0.1 - time.monotonic()))
    finally:
        proc.kill()
        proc.wait()
        clear_store()
        os.remove(scene)
    (t0, b0), (t1, b1) = samples[0], samples[-1]
    burst = 0.0
    for i, (ti, bi) in enumerate(samples):
        for tj, bj in samples[i + 1:]:
            if tj - ti >= 1.0:
                burst = max(burst, (bj - bi) / (tj - ti))
                break
    return (b1 - b0) / (t1 - t0), burst


median = statistics.median
print(f"one upload to {endpoint}, {runs} runs each, medians (min-max)")
print("| cap | uploads | total (±5 %) | largest 1 s (+20 %) |")
print("| --- | --- | --- | --- |")
for cap in [int(c) * MiB for c in os.environ.get("CAPS", "5 50 200").split()]:
    results = [measure(cap) for _ in range(runs)]
    totals = [r[0] / cap for r in results]
    bursts = [r[1] / cap for r in results]
    print(f"| {cap // MiB} MiB/s | 1 | {median(totals) * 100:.1f} % "
          f"({min(totals) * 100:.1f}-{max(totals) * 100:.1f}) | "
          f"{median(bursts) * 100:.1f} % ({min(bursts) * 100:.1f}-{max(bursts) * 100:.1f}) |",
          flush=True)
