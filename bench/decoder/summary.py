#!/usr/bin/env python3
"""Summary of a decoder benchmark run from its JSON output: nanoseconds per
frame, speech decoded per second of CPU time, each kind against the floor of
the same run, and the threads against one thread.

Usage: summary.py RESULTS.json
Of repeated runs the median counts. Exits 1 when a benchmark reported an error.
"""
import json
import sys

FRAME_SECONDS = 0.030
KINDS = ["rate6300", "rate5300", "sid", "untransmitted", "erased", "lost", "mixed"]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    errors = [r for r in runs if r.get("error_occurred")]
    for r in errors:
        print(f"error in {r['name']}: {r.get('error_message', '')}", file=sys.stderr)

    repeated = any(r.get("run_type") == "aggregate" for r in runs)
    chosen = {}
    for r in runs:
        if r.get("error_occurred"):
            continue
        if repeated and r.get("aggregate_name") != "median":
            continue
        chosen[(r["run_name"], r.get("threads", 1))] = r

    def ns_per_frame(name):
        r = chosen.get((name, 1))
        return r and r["cpu_time"] * UNIT_NS[r["time_unit"]]

    floor = ns_per_frame("floor")
    note = ", median of the repetitions" if repeated else ""
    print(f"\nPer frame (CPU time{note}):")
    print(f"  {'frames':<22} {'ns/frame':>10} {'x real time':>12} {'x floor':>8}")
    for name in [f"decode/{k}" for k in KINDS] + ["floor", "filters"]:
        ns = ns_per_frame(name)
        if not ns:
            continue
        ratio = f"{ns / floor:8.2f}" if floor else ""
        print(f"  {name:<22} {ns:10.0f} {FRAME_SECONDS * 1e9 / ns:12.0f} {ratio}")
    single = ns_per_frame("decode/mixed")
    bank = [(name.split("/")[1], int(name.split("/")[2]), r) for (name, t), r in chosen.items()
            if name.startswith("bank/") or name.startswith("bank_filters/")]
    if bank:
        print("\nBank of n decoders, mixed stream, and its two recursions alone (bank_filters), on")
        print("the floor's frame (CPU time per frame per stream):")
        print(f"  {'path':<22} {'n':>3} {'ns':>10} {'x single':>9} {'x floor':>8}")
        for path, n, r in sorted(bank, key=lambda b: (b[2]["run_name"].split("/")[0],
                                                      ["scalar", "sse2", "avx2"].index(b[0]), b[1])):
            name = r["run_name"].split("/")[0]
            ns = r["cpu_time"] * UNIT_NS[r["time_unit"]] / n
            vs_single = f"{ns / single:9.2f}" if single else ""
            vs_floor = f"{ns / floor:8.2f}" if floor else ""
            label = path if name == "bank" else f"{path}, filters alone"
            print(f"  {label:<22} {n:>3} {ns:10.0f} {vs_single} {vs_floor}")
    restore = ns_per_frame("restore_state")
    if restore:
        print(f"  (each erased frame includes a {restore:.0f} ns restore of the decoder state)")

    threads = sorted((t, r["items_per_second"]) for (name, t), r in chosen.items()
                     if name.startswith("threads/"))
    if threads:
        one = dict(threads).get(1)
        print("\nMany decoders on many threads, mixed stream (frames per second of wall time):")
        print(f"  {'threads':<8} {'frames/s':>12} {'scaling':>8} {'per thread':>11}")
        for t, rate in threads:
            scaling = f"{rate / one:8.2f} {rate / one / t:11.2f}" if one else ""
            print(f"  {t:<8} {rate:12.0f} {scaling}")
    return 1 if errors else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
