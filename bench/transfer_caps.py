#!/usr/bin/env python3
"""Caps of tarvosync-graber against nginx: driven by bench/transfer_caps.sh.

For each cap and number of downloaders, every downloader mirrors the same remote folder into a
folder of its own with its share of the cap in its -max-rate-file (the cap divided evenly, as the
client's transfer controller divides it among downloaders that all want more). The progress
lines, asked for every 100 ms, give the bytes on disk; from 1 s after the start, 10 s are
measured: the total rate, the largest rate over any 1 s, and the processor time per MiB (user +
system of the downloaders, from /proc). An uncapped mirror of the whole folder gives the
processor time per MiB without a cap, and the same tree behind links of 5 and 50 MiB/s (nginx's
limit_rate) the processor time per MiB without a cap at those rates. A live change: a downloader at 50 MiB/s gets 5 MiB/s in
its file; the time until its rate over the last 500 ms is within 20 % of the new cap.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

graber, base, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
slow_links = {5: sys.argv[5], 50: sys.argv[6]}  # the same tree behind links of 5 and 50 MiB/s
MiB = 1 << 20
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class Downloader:
    def __init__(self, index, rate, server=None):
        self.dir = os.path.join(work, f"out{index}")
        shutil.rmtree(self.dir, ignore_errors=True)
        self.rate_file = os.path.join(work, f"rate{index}")
        self.set_rate(rate)
        args = [graber, "-download-url", (server or base) + "/dl/:folder"]
        if rate is not None:
            args += ["-max-rate-file", self.rate_file]
        self.proc = subprocess.Popen(args + [self.dir, "caps"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.proc.stdout.readline()  # the batch has started

    def set_rate(self, rate):
        with open(self.rate_file, "w") as f:
            f.write(str(rate or 0))

    def completed(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        return json.loads(line)["BytesCompleted"] if line else None

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def sample(downloaders, seconds):
    """(time, total bytes) every 100 ms, and the processor time over the span."""
    samples = []
    cpu0 = sum(cpu_seconds(d.proc.pid) for d in downloaders)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        total = 0
        for d in downloaders:
            c = d.completed()
            if c is None:
                raise SystemExit("a downloader ended within the measurement: the tree is too small")
            total += c
        samples.append((time.monotonic(), total))
        time.sleep(max(0.0, start + len(samples) * 0.1 - time.monotonic()))
    cpu = sum(cpu_seconds(d.proc.pid) for d in downloaders) - cpu0
    return samples, cpu


def measure(cap, count, server=None):
    """cap None: no cap, behind the server's own limit."""
    downloaders = [Downloader(i, None if cap is None else cap // count, server) for i in range(count)]
    try:
        time.sleep(1.0)
        samples, cpu = sample(downloaders, 10.0)
    finally:
        for d in downloaders:
            d.stop()
    (t0, b0), (t1, b1) = samples[0], samples[-1]
    total = (b1 - b0) / (t1 - t0)
    burst = 0.0
    for i, (ti, bi) in enumerate(samples):
        for tj, bj in samples[i + 1:]:
            if tj - ti >= 1.0:
                burst = max(burst, (bj - bi) / (tj - ti))
                break
    return total, burst, cpu / ((b1 - b0) / MiB)


def uncapped_cpu():
    """The processor time per MiB of a whole uncapped mirror of the folder, and its rate."""
    out = os.path.join(work, "out-uncapped")
    shutil.rmtree(out, ignore_errors=True)
    start = time.monotonic()
    proc = subprocess.Popen([graber, "-download-url", base + "/dl/:folder", out, "caps"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    size = sum(os.path.getsize(os.path.join(d, f))
               for d, _, files in os.walk(os.path.join(work, "www", "dl", "caps")) for f in files)
    shutil.rmtree(out, ignore_errors=True)
    proc.returncode = status
    return (usage.ru_utime + usage.ru_stime) / (size / MiB), size / seconds


def live_change():
    d = Downloader(0, 50 * MiB)
    try:
        time.sleep(2.0)
        samples = []
        d.set_rate(5 * MiB)
        changed = time.monotonic()
        while time.monotonic() - changed < 6.0:
            samples.append((time.monotonic(), d.completed()))
            recent = [s for s in samples if s[0] >= samples[-1][0] - 0.5]
            if len(recent) >= 2 and recent[-1][0] - recent[0][0] >= 0.45:
                rate = (recent[-1][1] - recent[0][1]) / (recent[-1][0] - recent[0][0])
                if rate <= 1.2 * 5 * MiB and samples[-1][0] - changed >= 0.5:
                    return samples[-1][0] - changed
            time.sleep(0.05)
        return float("inf")
    finally:
        d.stop()


median = statistics.median

print(f"{runs} runs each, medians (min-max)")
per_mib = [uncapped_cpu() for _ in range(runs)]
print(f"uncapped, 1 downloader: {median([r for _, r in per_mib]) / MiB:.0f} MiB/s, "
      f"CPU {median([c for c, _ in per_mib]) * 1000:.2f} ms per MiB")
for link, server in slow_links.items():
    cpus = [measure(None, 1, server)[2] * 1000 for _ in range(runs)]
    print(f"no cap, behind a {link} MiB/s link, 1 downloader: CPU {median(cpus):.2f} ms per MiB "
          f"({min(cpus):.2f}-{max(cpus):.2f})", flush=True)
print("| cap | downloaders | total (±5 %) | largest 1 s (+20 %) | CPU ms per MiB |")
print("| --- | --- | --- | --- | --- |")
for cap in (5 * MiB, 50 * MiB, 200 * MiB):
    for count in (1, 4):
        results = [measure(cap, count) for _ in range(runs)]
        totals = [r[0] / cap for r in results]
        bursts = [r[1] / cap for r in results]
        cpus = [r[2] * 1000 for r in results]
        print(f"| {cap // MiB} MiB/s | {count} | {median(totals) * 100:.1f} % "
              f"({min(totals) * 100:.1f}-{max(totals) * 100:.1f}) | "
              f"{median(bursts) * 100:.1f} % ({min(bursts) * 100:.1f}-{max(bursts) * 100:.1f}) | "
              f"{median(cpus):.2f} ({min(cpus):.2f}-{max(cpus):.2f}) |", flush=True)
changes = [live_change() for _ in range(runs)]
print(f"live change 50 -> 5 MiB/s: in force after {median(changes):.2f} s "
      f"({min(changes):.2f}-{max(changes):.2f})")
