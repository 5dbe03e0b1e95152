#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Prints every benchmark figure with its baseline and ratio.

Inputs (any may be missing):
  --gbench FILE    Google Benchmark JSON (repetitions with a median aggregate),
                   or norv_bench_lib's paired figures
  --strace FILE    strace -f -k output of norv_bench_syscalls
  --figures FILE   FIGURE lines of norv_bench_storm
  --markdown FILE  also write the table as Markdown
"""
import argparse
import collections
import json
import os
import platform
import re
import subprocess
import sys

# Google Benchmark pairs: (figure, measured run, baseline run, target). The
# library's rows come from norv_bench_lib's own paired figures ("pairs").
PAIRS = [
    ("parseEvent, firmware request vs one memchr pass", "Parse_ParseEvent/0", "Parse_MemchrPass/0", "<= 2x"),
    ("parseEvent, usb uevent vs one memchr pass", "Parse_ParseEvent/1", "Parse_MemchrPass/1", "<= 2x"),
]

# The least each command needs of the library's own system calls (the
# TEE's and the simulator's are counted apart), and what may come on top.
MINIMUM = {
    "decrypt": ({"fcntl": 1, "fstatfs": 1, "fstat": 1, "mmap": 1, "munmap": 1}, {"fstat": 1},
                "fcntl + fstatfs + fstat (an open DMA-BUF, its identity), mmap + munmap (input); "
                "one more fstat allowed for the input-size check"),
    "dump": ({"fcntl": 1, "fstatfs": 1, "fstat": 1}, {}, "fcntl + fstatfs + fstat (an open DMA-BUF, its identity)"),
    "firmware-load": ({"openat": 1, "fstat": 2, "fcntl": 1, "fstatfs": 1, "read": 1, "close": 1},
                      {"mmap": 1, "munmap": 1, "brk": 1},
                      "openat, fstat of the open file, one read, close, fcntl + fstatfs + fstat (an open DMA-BUF, its "
                      "identity); "
                      "malloc may map a large image (mmap + munmap) or grow the heap for it (brk)"),
    "open-session": ({}, {}, "none of its own"),
    "close-session": ({}, {}, "none of its own"),
}

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def gbench_rows(paths):
    medians = {}
    rows = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        # Paired figures: the ratio is the median of per-round ratios.
        for p in data.get("pairs", []):
            rows.append((p["figure"], fmt_time(p["measured_ns"]), p["baseline"].split("/")[0],
                         fmt_time(p["baseline_ns"]), f"{p['ratio']:.3f}x", p["target"]))
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name = b.get("run_name", b["name"])
            medians[name] = b["real_time"] * NS_PER_UNIT[b["time_unit"]]
    for figure, measured, baseline, target in PAIRS:
        if measured in medians and baseline in medians:
            m, b = medians[measured], medians[baseline]
            rows.append((figure, fmt_time(m), baseline.split("/")[0], fmt_time(b), f"{m / b:.3f}x", target))
    return rows


def number(v):
    return str(int(v)) if v == int(v) else f"{v:.1f}"


def figure_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 7 or parts[0] != "FIGURE":
                continue
            _, name, value, unit, bname, bvalue, target = parts
            v, b = float(value), float(bvalue)
            ratio = f"{v / b:.3f}x" if b else "-"
            rows.append((name, f"{number(v)} {unit}", bname, number(b) if bname != "-" else "-", ratio, target))
    return rows


CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)$")
FRAME = re.compile(r"^\s*>\s*(\S+?)\((.*?)\)\s*\[")
MARK = re.compile(r'write\(-1, "NORV-BENCH-(BEGIN|END) ([\w-]+)"')
RUNTIME = ("libc.so", "ld-linux", "libstdc++", "libgcc_s", "libm.so", "libpthread")


def canonical(name, args):
    if name in ("newfstatat", "fstatat64", "statx"):
        return "fstat" if "AT_EMPTY_PATH" in args else "stat"
    if name in ("stat", "lstat"):
        return "stat"
    if name == "open":
        return "openat"
    if name == "mmap2":
        return "mmap"
    return name


def wraps(symbol, call):
    """Whether the preload's function `symbol` is the caller's `call` passed through."""
    base = re.sub(r"\+0x[0-9a-f]+$", "", symbol).lstrip("_")
    base = re.sub(r"(64)?(_2)?$", "", base)
    return base != "" and (call.startswith(base) or base.startswith(call) or
                           (call == "openat" and base == "open") or (call == "fstat" and base in ("fstat", "stat")))


def owner(call, frames):
    passed = False
    for obj, sym in frames:
        name = os.path.basename(obj)
        if name.startswith(RUNTIME):
            continue
        if "norv_sim_preload" in name:
            if passed:
                continue
            if wraps(sym, call):
                passed = True
                continue
            return "simulation"
        if name.startswith(("libteec", "libcrypto", "libssl")):
            return "TEE"
        if name.startswith("libnorv_secvid_ca"):
            return "library"
        return "driver"
    return "runtime"


RESULT = re.compile(r"\)\s+=\s+(-?\d+)")
TEE_DEVICE = re.compile(r'^(?:AT_FDCWD, )?"/dev/tee(?:priv)?\d+"')


def strace_phases(path):
    phases = collections.OrderedDict()
    current = None
    event = None
    # Descriptors of TEE devices that libteec opened: it closes a context's
    # with a tail call (TEEC_FinalizeContext), so that close's innermost
    # frame is its caller's, the library's; it is libteec's all the same.
    tee_fds = set()

    def finish(ev):
        if ev is None or current is None:
            return
        call, frames, fd_closed = ev
        who = owner(call, frames)
        if fd_closed in tee_fds:
            tee_fds.discard(fd_closed)
            who = "TEE"
        phases[current][who][call] += 1

    with open(path, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if m:
                finish(event)
                event = None
                mark = MARK.search(line)
                if mark:
                    current = mark.group(2) if mark.group(1) == "BEGIN" else None
                    if current is not None:
                        phases[current] = collections.defaultdict(collections.Counter)
                    continue
                call, args = canonical(m.group(2), m.group(3)), m.group(3)
                result = RESULT.search(args)
                fd_closed = None
                if call == "openat" and TEE_DEVICE.match(args) and result and int(result.group(1)) >= 0:
                    tee_fds.add(int(result.group(1)))
                elif call == "close" and re.match(r"\d+\)", args):
                    fd_closed = int(args.split(")")[0])
                event = (call, [], fd_closed)
                continue
            fm = FRAME.match(line)
            if fm and event is not None:
                event[1].append((fm.group(1), fm.group(2)))
        finish(event)
    return phases


def syscall_rows(path):
    rows, notes = [], []
    for phase, owners in strace_phases(path).items():
        lib = owners.get("library", collections.Counter())
        minimum, allowed, text = MINIMUM.get(phase, ({}, {}, "-"))
        extra = collections.Counter()
        for call, n in lib.items():
            over = n - minimum.get(call, 0) - allowed.get(call, 0)
            if over > 0:
                extra[call] = over
        least = sum(minimum.values())
        total = sum(lib.values())
        listed = ", ".join(f"{c} x{n}" for c, n in sorted(lib.items())) or "none"
        rows.append((f"system calls of the library: {phase}", f"{total} ({listed})", "least the design needs",
                     str(least), f"{total / least:.2f}x" if least else "-",
                     "no extra" if not extra else "EXTRA: " + ", ".join(f"{c} x{n}" for c, n in extra.items())))
        others = []
        for who in ("TEE", "simulation", "driver", "runtime"):
            c = owners.get(who)
            if c:
                others.append(f"{who} {sum(c.values())} ({', '.join(f'{k} x{v}' for k, v in sorted(c.items()))})")
        notes.append(f"{phase}: least = {text}; besides the library's: " + ("; ".join(others) or "nothing"))
    return rows, notes


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            mem = f", {kib / 1024 / 1024:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    return f"{cpu}, {os.cpu_count()} cores{mem}, Linux {platform.release()}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gbench", action="append", default=[])
    ap.add_argument("--strace")
    ap.add_argument("--figures")
    ap.add_argument("--markdown")
    args = ap.parse_args()

    rows, notes = [], []
    rows += gbench_rows([p for p in args.gbench if os.path.exists(p)])
    if args.strace and os.path.exists(args.strace):
        r, n = syscall_rows(args.strace)
        rows += r
        notes += n
    if args.figures and os.path.exists(args.figures):
        rows += figure_rows(args.figures)

    header = ("Figure", "Value", "Baseline", "Baseline value", "Ratio", "Target")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = "  ".join(h.ljust(w) for h, w in zip(header, widths))
    print(f"Machine: {machine()}")
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    for n in notes:
        print("note: " + n)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(f"Machine: {machine()}\n\n")
            f.write("| " + " | ".join(header) + " |\n")
            f.write("|" + "---|" * len(header) + "\n")
            for r in rows:
                f.write("| " + " | ".join(str(c).replace("|", "\\|") for c in r) + " |\n")
            if notes:
                f.write("\n" + "\n".join(f"- {n}" for n in notes) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
