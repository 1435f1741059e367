#!/usr/bin/env python3
"""Prints one table of every benchmark figure against its target.

Usage: bench-table.py TARGETS JSON_DIR
JSON_DIR holds one Google Benchmark JSON file per program, named PROGRAM.json.
Benchmarks without a target are listed too, with an empty target column.
"""
import json
import os
import statistics
import sys

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(json_dir):
    """{"program:BM_Name": {"seconds": median, "counters": {...}}}"""
    figures = {}
    for fname in sorted(os.listdir(json_dir)):
        if not fname.endswith(".json"):
            continue
        program = fname[: -len(".json")]
        try:
            with open(os.path.join(json_dir, fname)) as f:
                data = json.load(f)
        except (OSError, json.JSONDecodeError):
            continue
        runs = {}
        for b in data.get("benchmarks", []):
            base = b.get("run_name", b["name"]).split("/")[0]
            runs.setdefault(base, {"iterations": [], "median": None})
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    runs[base]["median"] = b
            else:
                runs[base]["iterations"].append(b)
        for base, r in runs.items():
            picked = r["median"]
            rows = [picked] if picked else r["iterations"]
            if not rows:
                continue
            secs = statistics.median(x["real_time"] * SCALE[x.get("time_unit", "ns")] for x in rows)
            counters = {}
            for key in rows[0]:
                vals = [x[key] for x in rows if isinstance(x.get(key), (int, float))]
                if vals and key not in ("real_time", "cpu_time", "iterations", "repetitions",
                                        "repetition_index", "threads", "family_index",
                                        "per_family_instance_index"):
                    counters[key] = statistics.median(vals)
            figures[f"{program}:{base}"] = {"seconds": secs, "counters": counters,
                                            "unit": rows[0].get("time_unit", "ns")}
    return figures


def fmt_time(seconds, unit):
    return f"{seconds / SCALE[unit]:.3f} {unit}"


def main():
    targets_path, json_dir = sys.argv[1], sys.argv[2]
    figures = load(json_dir)
    rows, used = [], set()
    with open(targets_path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            kind = line[0]
            try:
                if kind == "time":
                    name, target, unit = line[1], float(line[2]), line[3]
                    used.add(name)
                    fig = figures.get(name)
                    value = fig["seconds"] if fig else None
                    rows.append((name, value and fmt_time(value, unit), f"<= {target:g} {unit}",
                                 value and value / (target * SCALE[unit])))
                elif kind == "counter":
                    name, counter, target, unit = line[1], line[2], float(line[3]), line[4]
                    used.add(name)
                    fig = figures.get(name)
                    value = fig["counters"].get(counter) if fig else None
                    rows.append((f"{name} [{counter}]", value is not None and f"{value:.3f} {unit}" or None,
                                 f"<= {target:g} {unit}", value is not None and value / target or None))
                elif kind in ("minus", "ratio"):
                    a, b = line[1], line[2]
                    used.update((a, b))
                    fa, fb = figures.get(a), figures.get(b)
                    if kind == "minus":
                        target, unit = float(line[3]), line[4]
                        value = fa["seconds"] - fb["seconds"] if fa and fb else None
                        rows.append((f"{a} - {b.split(':')[1]}", value is not None and fmt_time(value, unit) or None,
                                     f"<= {target:g} {unit}",
                                     value is not None and value / (target * SCALE[unit]) or None))
                    else:
                        target = float(line[3])
                        value = fa["seconds"] / fb["seconds"] if fa and fb else None
                        rows.append((f"{a} / {b.split(':')[1]}", value is not None and f"{value:.3f}" or None,
                                     f"<= {target:g}", value is not None and value / target or None))
            except (IndexError, ValueError):
                print(f"bench-table: bad target line: {' '.join(line)}", file=sys.stderr)
    for name in sorted(set(figures) - used):
        fig = figures[name]
        rows.append((name, fmt_time(fig["seconds"], fig["unit"]), "", None))

    header = ("benchmark", "median", "target", "ratio")
    table = [header] + [(n, v or "(not run)", t, "" if r is None or r is False else f"{r:.2f}") for n, v, t, r in rows]
    widths = [max(len(str(r[i])) for r in table) for i in range(4)]
    for i, r in enumerate(table):
        mark = ""
        if i > 0 and r[3]:
            mark = "  MISSED" if float(r[3]) > 1.0 else ""
        print("  ".join(str(c).ljust(widths[j]) for j, c in enumerate(r)).rstrip() + mark)
        if i == 0:
            print("  ".join("-" * w for w in widths))


if __name__ == "__main__":
    main()
