#!/usr/bin/env python3
"""Reads Google Benchmark JSON reports and prints one line per benchmark pair or lone benchmark.

A pair is "<pair>/subject" and "<pair>/baseline"; its line is "<pair>: <subject/baseline> (target <= X)"
with X from the report's context entry "target:<pair>". A benchmark outside a pair is printed as its
time, "<name>: <t> ns". The fastest iteration run of each name counts (the least disturbed one on a shared machine).
A benchmark named "figures/<name>" reports measured quantities instead of a time: its line is
"<name>: <counter> <value>, ..." with its user counters in name order.
"""
import json
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Keys of a benchmark entry that are not user counters.
STANDARD_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                 "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
                 "error_occurred", "error_message", "aggregate_name", "aggregate_unit"}


def main(paths):
    times = {}
    targets = {}
    figures = {}
    order = []  # names as first seen; printed sorted, since interleaved runs come in any order
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        for key, value in report.get("context", {}).items():
            if key.startswith("target:"):
                targets[key[len("target:"):]] = value
        for bench in report.get("benchmarks", []):
            if bench.get("run_type", "iteration") != "iteration" or "error_occurred" in bench:
                continue
            name = bench.get("run_name", bench["name"])
            if name.startswith("figures/"):
                counters = {k: v for k, v in bench.items() if k not in STANDARD_KEYS and isinstance(v, (int, float))}
                figures[name[len("figures/"):].split("/iterations:")[0]] = counters
                continue
            ns = bench["real_time"] * TO_NS[bench.get("time_unit", "ns")]
            if name not in times:
                order.append(name)
                times[name] = ns
            else:
                times[name] = min(times[name], ns)
    printed = set()
    for name in sorted(order):
        pair, _, side = name.rpartition("/")
        if side in ("subject", "baseline") and pair:
            if pair in printed:
                continue
            printed.add(pair)
            subject, baseline = times.get(pair + "/subject"), times.get(pair + "/baseline")
            if subject is None or baseline is None or baseline <= 0:
                print(f"{pair}: incomplete pair")
                continue
            print(f"{pair}: {subject / baseline:.2f} (target <= {targets.get(pair, '?')})")
        else:
            print(f"{name}: {times[name]:.2f} ns")
    for name in sorted(figures):
        values = ", ".join(f"{k} {v:g}" for k, v in sorted(figures[name].items()))
        print(f"{name}: {values}")
    if not order and not figures:
        print("no benchmark results", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
