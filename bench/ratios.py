#!/usr/bin/env python3
"""Reads Google Benchmark JSON reports and prints one line per benchmark pair or lone benchmark.

A pair is "<pair>/subject" and "<pair>/baseline"; its line is "<pair>: <subject/baseline> (target <= X)"
with X from the report's context entry "target:<pair>". A benchmark outside a pair is printed as its
time, "<name>: <t> ns". With repetitions the median of each name counts; without, its fastest run.
A benchmark that reported an error, or a pair missing a side, is printed as FAILED and makes the exit
status 1. A benchmark named "figures/<name>" reports measured quantities instead of a time: its line is
"<name>: <counter> <value>, ..." with its user counters in name order (the median with repetitions).
"""
import json
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Keys of a benchmark entry that are not user counters.
STANDARD_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                 "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
                 "error_occurred", "error_message", "aggregate_name", "aggregate_unit"}


def main(paths):
    medians = {}
    fastest = {}
    errors = {}
    targets = {}
    figures = {}
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        for key, value in report.get("context", {}).items():
            if key.startswith("target:"):
                targets[key[len("target:"):]] = value
        for bench in report.get("benchmarks", []):
            name = bench.get("run_name", bench["name"])
            if bench.get("error_occurred"):
                errors[name] = bench.get("error_message", "error")
                continue
            if name.startswith("figures/"):
                # A run, or the median of repeated runs (which then wins).
                run_type = bench.get("run_type", "iteration")
                if run_type == "iteration" or bench.get("aggregate_name") == "median":
                    counters = {k: v for k, v in bench.items() if k not in STANDARD_KEYS and isinstance(v, (int, float))}
                    key = name[len("figures/"):].split("/iterations:")[0]
                    if run_type != "iteration" or key not in figures:
                        figures[key] = counters
                continue
            ns = bench["real_time"] * TO_NS[bench.get("time_unit", "ns")]
            run_type = bench.get("run_type", "iteration")
            if run_type == "aggregate":
                if bench.get("aggregate_name") == "median":
                    medians[name] = ns
            elif run_type == "iteration":
                fastest[name] = min(fastest.get(name, ns), ns)
    times = {**fastest, **medians}
    status = 0
    printed = set()
    for name in sorted(set(times) | set(errors)):
        pair, _, side = name.rpartition("/")
        if side in ("subject", "baseline") and pair:
            if pair in printed:
                continue
            printed.add(pair)
            sides = [pair + "/subject", pair + "/baseline"]
            failed = [f"{s}: {errors[s]}" for s in sides if s in errors]
            subject, baseline = times.get(sides[0]), times.get(sides[1])
            if failed or subject is None or baseline is None or baseline <= 0:
                print(f"{pair}: FAILED ({'; '.join(failed) or 'incomplete pair'})")
                status = 1
                continue
            print(f"{pair}: {subject / baseline:.2f} (target <= {targets.get(pair, '?')})")
        elif name in errors:
            print(f"{name}: FAILED ({errors[name]})")
            status = 1
        else:
            print(f"{name}: {times[name]:.2f} ns")
    for name in sorted(figures):
        print(f"{name}: " + ", ".join(f"{k} {v:g}" for k, v in sorted(figures[name].items())))
    if not times and not errors and not figures:
        print("no benchmark results", file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
