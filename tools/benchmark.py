#!/usr/bin/env python3
"""Times daycrop and monthcrop against a plain read of the same input, on a warm page cache.

Generates with samplerun a run of the default 260 x 190 grid, by default one
month of 31 days, every variable and level selected, in real distinct files
(no hard links: the page cache holds as much as for a real run), and an
InputFile.txt that selects everything. Then, for each period asked for (by
default its first 7 days and all 31), reports side by side:

  - the wall time of daycrop and of monthcrop at each thread count asked for
    (OMP_NUM_THREADS; "all" leaves it unset: every processor the process may
    use), the median of N runs each, every run into a fresh output directory
    on a memory file system (/dev/shm where there is one), so that the disk is
    not what is timed;
  - the wall time of reading the period's input files once (cat to
    /dev/null), the median of N runs;
  - the wall time of tools/reference_numpy.py, the same job in plain numpy,
    whose grids are checked against the programs' (skipped without numpy);
  - their ratios, the time per day, and each program's peak resident memory.

Every file it makes lies in fresh directories, removed at the end.
Standard library only; the numpy script needs numpy.
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024.0 * 1024.0
RUN_LABEL = "bench_"
OUTPUT_LABEL = "bench"
RUN_START = "2005010100"
FIRST_DAY = datetime.date(2005, 1, 1)
PROGRAMS = ("daycrop", "monthcrop")
SURFACE_RECORDS = 38
LEVEL_RECORDS = 7
LEVELS = 10
GNU_TIME = "/usr/bin/time"


class BenchmarkError(Exception):
    pass


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--daycrop", default="build/daycrop", help="daycrop program (%(default)s)")
    parser.add_argument(
        "--monthcrop", default="build/monthcrop", help="monthcrop program (%(default)s)"
    )
    parser.add_argument(
        "--samplerun", default="build/samplerun", help="samplerun program (%(default)s)"
    )
    parser.add_argument(
        "--workdir",
        default=tempfile.gettempdir(),
        help="directory under which the benchmark makes (and removes) its run (%(default)s)",
    )
    parser.add_argument(
        "--outdir",
        default="/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir(),
        help="directory under which the programs write (and the benchmark removes) their "
        "outputs; a memory file system keeps the disk out of the timing (%(default)s)",
    )
    parser.add_argument(
        "--days", default="7,31", help="periods timed, in days from the run's first (%(default)s)"
    )
    parser.add_argument(
        "--threads", default="1,2,all", help="thread counts of the programs (%(default)s)"
    )
    parser.add_argument(
        "--python",
        default=None,
        help="interpreter of the numpy script (this one, or else /usr/bin/python3, with numpy)",
    )
    parser.add_argument(
        "--numpy-runs", type=int, default=1, help="timed runs of the numpy script (%(default)s)"
    )
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each (%(default)s)")
    parser.add_argument("--nx", type=int, default=260, help="grid points in X (%(default)s)")
    parser.add_argument("--ny", type=int, default=190, help="grid points in Y (%(default)s)")
    parser.add_argument(
        "--timeout", type=float, default=3600.0, help="seconds allowed to one program run"
    )
    for name in PROGRAMS + ("numpy",):
        parser.add_argument(f"--skip-{name}", action="store_true", help=f"do not time {name}")
    args = parser.parse_args()
    try:
        args.periods = sorted({int(days) for days in args.days.split(",")})
        args.thread_counts = [
            None if threads == "all" else int(threads) for threads in args.threads.split(",")
        ]
    except ValueError:
        parser.error("--days takes whole numbers, --threads whole numbers or 'all'")
    if min(args.periods) < 1 or any(t is not None and t < 1 for t in args.thread_counts):
        parser.error("--days and --threads must be at least 1")
    args.days = max(args.periods)
    if args.runs < 1 or args.numpy_runs < 1 or args.nx < 1 or args.ny < 1:
        parser.error("--runs, --numpy-runs, --nx and --ny must be at least 1")
    return args


def executable(path, name):
    path = os.path.abspath(path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise BenchmarkError(f"{name} not found or not executable: {path}")
    return path


def run_files_bytes(args, days):
    points = args.nx * args.ny * 4
    surface_files = 8 * days + 3  # plus the previous evening's 15, 18 and 21 h
    level_files = 4 * days
    return surface_files * SURFACE_RECORDS * points + level_files * LEVEL_RECORDS * LEVELS * points


def generate(args, samplerun, base, output):
    last_day = FIRST_DAY + datetime.timedelta(days=args.days - 1)
    command = [
        samplerun,
        "--dir", os.path.join(base, "run"),
        "--label", RUN_LABEL,
        "--run-start", RUN_START,
        "--from", FIRST_DAY.strftime("%Y%m%d"),
        "--to", last_day.strftime("%Y%m%d"),
        "--nx", str(args.nx),
        "--ny", str(args.ny),
        "--calendar", "gregorian",
        "--input-file", os.path.join(base, "InputFile.txt"),
        "--output", output,
        "--output-label", OUTPUT_LABEL,
        "--select", "ALL2D,ALL3D",
        "--levels", "ALL",
    ]  # fmt: skip
    started = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BenchmarkError(f"samplerun failed ({result.returncode}): {result.stderr.strip()}")
    return last_day, time.perf_counter() - started


def input_files(base, days):
    """Every run file of the first `days` days, once: exactly the files the programs open."""
    last = FIRST_DAY + datetime.timedelta(days=days - 1)
    files = []
    for part in ("2D", "3D"):
        directory = os.path.join(base, "run", part)
        for name in sorted(os.listdir(directory)):
            stamp = datetime.datetime.strptime(name[-17:-9], "%Y%m%d").date()
            if stamp <= last:
                files.append(os.path.join(directory, name))
    for path in files:
        if os.stat(path).st_nlink != 1:
            raise BenchmarkError(f"{path} is hard-linked: the input must be distinct files")
    return files


def write_period(base, days):
    """InputFile.txt of the run cut at its `days`-th day: the end date in its columns."""
    path = os.path.join(base, "InputFile.txt")
    with open(os.path.join(base, "InputFile.full.txt"), encoding="ascii") as handle:
        lines = handle.read().split("\n")
    last = FIRST_DAY + datetime.timedelta(days=days - 1)
    line = lines[27]  # line 28: the end date at column 44
    lines[27] = line[:43] + last.strftime("%Y%m%d") + line[51:]
    with open(path, "w", encoding="ascii") as handle:
        handle.write("\n".join(lines))
    return last


def numpy_interpreter(args):
    """An interpreter that imports numpy, or None."""
    candidates = [args.python] if args.python else [sys.executable, "/usr/bin/python3"]
    for python in candidates:
        if python and os.path.exists(python):
            check = subprocess.run([python, "-c", "import numpy"], capture_output=True)
            if check.returncode == 0:
                return python
    return None


def selected_codes_from(path):
    """The 45 variable codes, as the InputFile.txt lists them beside their flags."""
    with open(path, encoding="ascii") as handle:
        lines = handle.read().split("\n")
    codes = []
    for line in lines[39:52]:  # lines 40 to 52
        codes += re.findall(r"([A-Z0-9]{4}) - \(", line)
    if len(codes) != SURFACE_RECORDS + LEVEL_RECORDS:
        raise BenchmarkError(f"InputFile.txt lists {len(codes)} codes, not 45")
    return codes


def fresh_output(output, codes):
    shutil.rmtree(output, ignore_errors=True)
    for code in codes:
        os.makedirs(os.path.join(output, code))
    os.sync()  # no write-back of an earlier step runs into the timing
    return output


def time_cat(files):
    started = time.perf_counter()
    subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


def time_program(name, command, base, timeout, threads=None):
    """Wall time and peak resident memory (bytes) of one run of `command` in `base`.

    A child's peak counts the memory of the process it was forked from, so the
    peak is taken through GNU time, itself small, where there is one; without
    it, the peak is at least this script's own.
    """
    environment = dict(os.environ)
    environment.pop("OMP_NUM_THREADS", None)
    if threads is not None:
        environment["OMP_NUM_THREADS"] = str(threads)
    peak_file = os.path.join(base, f"{name}.peak")
    if os.access(GNU_TIME, os.X_OK):
        command = [GNU_TIME, "-f", "%M", "-o", peak_file, *command]
    with open(os.path.join(base, f"{name}.out"), "wb") as out:
        started = time.perf_counter()
        process = subprocess.Popen(command, cwd=base, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.PIPE, env=environment)
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        try:
            # wait4 gives the resources of this one child, not of all children.
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            timer.cancel()
        elapsed = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace").strip()
    process.stderr.close()
    if process.returncode != 0:
        raise BenchmarkError(f"{name} ended with status {process.returncode}: {errors}")
    peak = usage.ru_maxrss  # KiB on Linux
    if command[0] == GNU_TIME:
        with open(peak_file, encoding="ascii") as handle:
            peak = int(handle.read().split()[-1])
    return elapsed, peak * 1024


def check_outputs(name, days, args, base, output, codes):
    """The program ran clean: no error printed, every grid and descriptor in place."""
    with open(os.path.join(base, f"{name}.out"), encoding="ascii", errors="replace") as handle:
        printed = handle.read()
    for sign in ("ERR #", "MSG # O CALCULO"):  # an error, or a day with run files missing
        if sign in printed:
            at = printed.find(sign)
            raise BenchmarkError(f"{name} reported a problem:\n{printed[at:at + 300]}")
    days = [FIRST_DAY + datetime.timedelta(days=d) for d in range(days)]
    form = "%Y%m%d" if name == "daycrop" else "%Y%m"  # a grid a day, or a month
    stamps = sorted({day.strftime(form) for day in days})
    for position, code in enumerate(codes, start=1):
        directory = os.path.join(output, code)
        grid = args.nx * args.ny * 4 * (1 if position <= SURFACE_RECORDS else LEVELS)
        expected = {f"{OUTPUT_LABEL}_{code}_{stamp}.bin" for stamp in stamps}
        expected.add(f"{OUTPUT_LABEL}_{code}_template.ctl")
        found = set(os.listdir(directory))
        if found != expected:
            raise BenchmarkError(f"{directory} holds {sorted(found ^ expected)[:4]} unexpectedly")
        for stamp in stamps:
            size = os.path.getsize(os.path.join(directory, f"{OUTPUT_LABEL}_{code}_{stamp}.bin"))
            if size != grid:
                raise BenchmarkError(f"{code} grid of {stamp} holds {size} bytes, not {grid}")


def grids(output):
    """Every grid under `output`, by its path below it."""
    found = {}
    for directory, _, names in os.walk(output):
        for name in names:
            if name.endswith(".bin"):
                path = os.path.join(directory, name)
                found[os.path.relpath(path, output)] = path
    return found


def same_grids(expected, output):
    """The grids under `output` are those of `expected`, byte for byte."""
    mine, theirs = grids(output), grids(expected)
    if set(mine) != set(theirs):
        raise BenchmarkError(f"the numpy script wrote {sorted(set(mine) ^ set(theirs))[:4]}")
    for relative, path in theirs.items():
        with open(path, "rb") as a, open(mine[relative], "rb") as b:
            if a.read() != b.read():
                raise BenchmarkError(f"the numpy script's {relative} differs from the program's")


def label(threads):
    return "all" if threads is None else str(threads)


def benchmark(args, base, output):
    samplerun = executable(args.samplerun, "samplerun")
    programs = {
        name: executable(getattr(args, name), name)
        for name in PROGRAMS
        if not getattr(args, f"skip_{name}")
    }
    python = None if args.skip_numpy else numpy_interpreter(args)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference_numpy.py")

    needed = run_files_bytes(args, args.days)
    free = shutil.disk_usage(base).free
    if free < 1.5 * needed:
        raise BenchmarkError(f"{needed / MIB:.0f} MiB of run files do not fit in {base}")

    print(f"generating {args.days} days of a {args.nx} x {args.ny} run in {base} ...", flush=True)
    _, generation = generate(args, samplerun, base, output)
    os.rename(os.path.join(base, "InputFile.txt"), os.path.join(base, "InputFile.full.txt"))
    codes = selected_codes_from(os.path.join(base, "InputFile.full.txt"))
    os.sync()
    print(f"generated {run_files_bytes(args, args.days) / MIB:.1f} MiB in {generation:.1f} s",
          flush=True)
    processors = len(os.sched_getaffinity(0))
    reference = output + ".program"

    results = []
    for days in args.periods:
        last_day = write_period(base, days)
        files = input_files(base, days)
        total = sum(os.path.getsize(path) for path in files)
        if total != run_files_bytes(args, days):
            raise BenchmarkError(f"the run's {days} days hold {total} bytes, not the expected")
        time_cat(files)  # warms the page cache
        runs = {"cat": [time_cat(files) for _ in range(args.runs)]}
        peaks = {}
        entries = [(name, threads) for name in programs for threads in args.thread_counts]
        for name, threads in entries:
            fresh_output(output, codes)
            time_program(name, [programs[name]], base, args.timeout, threads)  # warm-up
            check_outputs(name, days, args, base, output, codes)
        for _ in range(args.runs):  # everything takes turns, so that all see the same machine
            runs["cat"].append(time_cat(files))
            for name, threads in entries:
                fresh_output(output, codes)
                time_cat(files)  # the input back in the cache, if output pushed it out
                elapsed, peak = time_program(name, [programs[name]], base, args.timeout, threads)
                runs.setdefault((name, threads), []).append(elapsed)
                peaks[(name, threads)] = max(peaks.get((name, threads), 0), peak)
        if python:
            for name in programs:
                # The program's grids, once more, to check the script's against.
                fresh_output(output, codes)
                time_program(name, [programs[name]], base, args.timeout)
                shutil.rmtree(reference, ignore_errors=True)
                os.rename(output, reference)
                command = [python, script, "--program", name, "--dir", os.path.join(base, "run"),
                           "--label", RUN_LABEL, "--run-start", RUN_START,
                           "--from", f"{FIRST_DAY:%Y%m%d}", "--to", f"{last_day:%Y%m%d}",
                           "--nx", str(args.nx), "--ny", str(args.ny), "--output", output,
                           "--output-label", OUTPUT_LABEL]  # fmt: skip
                for run in range(args.numpy_runs):
                    fresh_output(output, codes)
                    time_cat(files)
                    elapsed, peak = time_program("numpy", command, base, args.timeout)
                    runs.setdefault(("numpy", name), []).append(elapsed)
                    peaks[("numpy", name)] = max(peaks.get(("numpy", name), 0), peak)
                    if run == 0:
                        same_grids(reference, output)
                shutil.rmtree(reference, ignore_errors=True)
        shutil.rmtree(output, ignore_errors=True)
        results.append((days, last_day, files, total, runs, peaks))

    print()
    print(f"grid {args.nx} x {args.ny}, all {len(codes)} variables and {LEVELS} levels selected; "
          f"input in distinct files, warm page cache; outputs under {args.outdir}, a fresh "
          f"directory for every run; {processors} processors (nproc); medians of {args.runs} "
          f"runs (numpy: {args.numpy_runs})")
    if programs and not python and not args.skip_numpy:
        print("(numpy script skipped: no interpreter with numpy; see --python)")
    for days, last_day, files, total, runs, peaks in results:
        cat = statistics.median(runs["cat"])
        print()
        print(f"{days} days, {FIRST_DAY:%Y%m%d} to {last_day:%Y%m%d}: {len(files)} files, "
              f"{total / MIB:.1f} MiB")
        print(f"{'':28}{'wall s':>9}{'x cat':>8}{'ms/day':>9}{'numpy x':>9}{'peak MiB':>10}")
        print(f"{'cat':28}{cat:9.3f}{1.0:8.2f}{1000 * cat / days:9.1f}")
        for key in runs:
            if key == "cat":
                continue
            median = statistics.median(runs[key])
            if key[0] == "numpy":
                title, faster = f"numpy script ({key[1]})", ""
            else:
                title = f"{key[0]}, {label(key[1])} thread" + ("" if key[1] == 1 else "s")
                numpy = runs.get(("numpy", key[0]))
                faster = f"{statistics.median(numpy) / median:9.1f}" if numpy else ""
            print(f"{title:28}{median:9.3f}{median / cat:8.2f}{1000 * median / days:9.1f}"
                  f"{faster:>9}{peaks[key] / MIB:10.1f}")


def main():
    args = parse_arguments()
    os.makedirs(args.workdir, exist_ok=True)
    os.makedirs(args.outdir, exist_ok=True)
    base = os.path.abspath(tempfile.mkdtemp(prefix="crop-bench-", dir=args.workdir))
    outputs = os.path.abspath(tempfile.mkdtemp(prefix="crop-bench-out-", dir=args.outdir))
    try:
        benchmark(args, base, os.path.join(outputs, "out"))
        return 0
    except BenchmarkError as error:
        print(f"benchmark: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("benchmark: interrupted", file=sys.stderr)
        return 130
    finally:
        shutil.rmtree(base, ignore_errors=True)
        shutil.rmtree(outputs, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
