#!/usr/bin/env python3
"""Times daycrop and monthcrop against a plain read of the same input, on a warm page cache.

Generates with samplerun a run of the default 260 x 190 grid, by default one
month of 31 days, every variable and level selected, in real distinct files
(no hard links: the page cache holds as much as for a real run), and an
InputFile.txt that selects everything. Then reports side by side:

  - the wall time of daycrop and of monthcrop, the median of N runs each,
    every run into a fresh output directory on a memory file system
    (/dev/shm where there is one), so that the disk is not what is timed;
  - the wall time of reading every input file once (cat to /dev/null), the
    median of N runs;
  - their ratios, and each program's peak resident memory.

Every file it makes lies in fresh directories, removed at the end.
Standard library only.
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
    parser.add_argument("--days", type=int, default=31, help="days of the run (%(default)s)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each (%(default)s)")
    parser.add_argument("--nx", type=int, default=260, help="grid points in X (%(default)s)")
    parser.add_argument("--ny", type=int, default=190, help="grid points in Y (%(default)s)")
    parser.add_argument(
        "--timeout", type=float, default=3600.0, help="seconds allowed to one program run"
    )
    for name in PROGRAMS:
        parser.add_argument(f"--skip-{name}", action="store_true", help=f"do not time {name}")
    args = parser.parse_args()
    if args.days < 1 or args.runs < 1 or args.nx < 1 or args.ny < 1:
        parser.error("--days, --runs, --nx and --ny must be at least 1")
    return args


def executable(path, name):
    path = os.path.abspath(path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise BenchmarkError(f"{name} not found or not executable: {path}")
    return path


def run_files_bytes(args):
    points = args.nx * args.ny * 4
    surface_files = 8 * args.days + 3  # plus the previous evening's 15, 18 and 21 h
    level_files = 4 * args.days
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


def input_files(base):
    """Every run file, once: exactly the files daycrop opens for this period."""
    files = []
    for part in ("2D", "3D"):
        directory = os.path.join(base, "run", part)
        files += [os.path.join(directory, name) for name in sorted(os.listdir(directory))]
    for path in files:
        if os.stat(path).st_nlink != 1:
            raise BenchmarkError(f"{path} is hard-linked: the input must be distinct files")
    return files


def selected_codes(base):
    """The 45 variable codes, as the InputFile.txt lists them beside their flags."""
    with open(os.path.join(base, "InputFile.txt"), encoding="ascii") as handle:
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


def time_program(name, program, base, timeout):
    """Wall time and peak resident memory (bytes) of one run of `program` in `base`."""
    with open(os.path.join(base, f"{name}.out"), "wb") as out:
        started = time.perf_counter()
        process = subprocess.Popen([program], cwd=base, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.PIPE)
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
    return elapsed, usage.ru_maxrss * 1024  # ru_maxrss is in KiB on Linux


def check_outputs(name, args, base, output, codes):
    """The program ran clean: no error printed, every grid and descriptor in place."""
    with open(os.path.join(base, f"{name}.out"), encoding="ascii", errors="replace") as handle:
        printed = handle.read()
    for sign in ("ERR #", "MSG # O CALCULO"):  # an error, or a day with run files missing
        if sign in printed:
            at = printed.find(sign)
            raise BenchmarkError(f"{name} reported a problem:\n{printed[at:at + 300]}")
    days = [FIRST_DAY + datetime.timedelta(days=d) for d in range(args.days)]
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


def describe(values, unit, scale=1.0):
    return (
        f"{statistics.median(values) / scale:10.3f} {unit}"
        f"{min(values) / scale:10.3f} {unit}{max(values) / scale:10.3f} {unit}"
    )


def benchmark(args, base, output):
    samplerun = executable(args.samplerun, "samplerun")
    programs = {
        name: executable(getattr(args, name), name)
        for name in PROGRAMS
        if not getattr(args, f"skip_{name}")
    }

    needed = run_files_bytes(args)
    free = shutil.disk_usage(base).free
    if free < 1.5 * needed:
        raise BenchmarkError(f"{needed / MIB:.0f} MiB of run files do not fit in {base}")

    print(f"generating {args.days} days of a {args.nx} x {args.ny} run in {base} ...", flush=True)
    last_day, generation = generate(args, samplerun, base, output)
    files = input_files(base)
    total = sum(os.path.getsize(path) for path in files)
    if total != needed:
        raise BenchmarkError(f"the run holds {total} bytes, not {needed}")
    codes = selected_codes(base)
    os.sync()
    print(f"generated {len(files)} files, {total / MIB:.1f} MiB, in {generation:.1f} s", flush=True)

    time_cat(files)  # warms the page cache
    cat_times = [time_cat(files) for _ in range(args.runs)]

    times = {name: [] for name in programs}
    peaks = {name: [] for name in programs}
    for name, program in programs.items():
        fresh_output(output, codes)
        time_program(name, program, base, args.timeout)  # warm-up, and the check of the outputs
        check_outputs(name, args, base, output, codes)
    for _ in range(args.runs):  # the programs take turns, so that both see the same machine
        for name, program in programs.items():
            fresh_output(output, codes)
            time_cat(files)  # the input back in the cache, if output pushed it out
            elapsed, peak = time_program(name, program, base, args.timeout)
            times[name].append(elapsed)
            peaks[name].append(peak)
    shutil.rmtree(output, ignore_errors=True)

    period = f"{FIRST_DAY:%Y%m%d} to {last_day:%Y%m%d}"
    surface = sum(1 for path in files if path.endswith("_2D.bin"))
    print()
    print(f"grid {args.nx} x {args.ny}, {args.days} days ({period}), "
          f"all {len(codes)} variables and {LEVELS} levels selected")
    print(f"input: {surface} surface and {len(files) - surface} level files, "
          f"{total / MIB:.1f} MiB, distinct files, warm page cache; {args.runs} timed runs each")
    print(f"outputs: under {args.outdir}, a fresh directory for every run; "
          f"{len(os.sched_getaffinity(0))} processors (nproc)")
    print()
    print(f"{'':36}{'median':>12}{'min':>12}{'max':>12}")
    for name in programs:
        print(f"{name + ' wall time':36}{describe(times[name], 's')}")
    print(f"{'cat of the same input files':36}{describe(cat_times, 's')}")
    medians = {name: statistics.median(times[name]) for name in programs}
    for name in programs:
        print(f"{'ratio ' + name + ' / cat (medians)':36}"
              f"{medians[name] / statistics.median(cat_times):10.2f}")
    if len(programs) == 2:
        print(f"{'ratio monthcrop / daycrop (medians)':36}"
              f"{medians['monthcrop'] / medians['daycrop']:10.2f}")
    for name in programs:
        print(f"{name + ' peak resident memory':36}"
              f"{max(peaks[name]) / MIB:10.1f} MiB (largest of the runs)")
    for name in PROGRAMS:
        if name not in programs:
            print(f"({name} skipped)")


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
