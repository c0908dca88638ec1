#!/usr/bin/env python3
"""The grids of daycrop or monthcrop, computed by a plain numpy script.

A yardstick for the benchmark, and a second opinion on the programs' values:
for a run with every variable and level selected, the whole grid as the crop
window and no mask, it writes the same daily (or monthly) grids as the
program, bit for bit: every value single precision, every step in time order.
It writes no descriptor and prints no summary; a missing run file counts as
the programs count it, a short one stops the script.

Needs numpy (Debian: python3-numpy).
"""

import argparse
import datetime
import os
import sys

import numpy as np

SURFACE = 38
LEVEL_VARIABLES = 7
LEVELS = 10
CODES = (
    "PSLM PSLC TP2M MXTP MNTP DP2M U10M V10M U100 V100 PREC PRCV PRGE NEVE CLSF CSSF GHFL TSFC "
    "TGSC TGRZ USSL UZRS SMAV RNOF RNSG EVPP LWNV MDNV HINV OCIS OLIS OCES OLES ROCE ROLE ALBE "
    "CAPE AGPL ZGEO UVEL VVEL TEMP UMRL OMEG UMES"
).split()
ACCUMULATED = set(range(11, 18)) | {24, 25, 26} | set(range(30, 36)) | {38}
NON_NEGATIVE = set(range(11, 15)) | set(range(21, 30)) | {37, 38}
KELVIN = {3, 4, 5, 6, 18, 19, 20, 42}
SCALED = {11, 12, 13, 14, 24, 25, 26}
SUMMED = SCALED | {38}
KELVIN_OFFSET = np.float32(273.16)
SCALE = np.float32(1000.0)
MONTHLY_UNDEF = np.float32(-9999000.0)
F32_MAX = np.float32(np.finfo(np.float32).max)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", choices=("daycrop", "monthcrop"), default="daycrop")
    parser.add_argument("--dir", required=True, help="run directory (holding 2D/ and 3D/)")
    parser.add_argument("--label", required=True, help="run label")
    parser.add_argument("--run-start", required=True, help="YYYYMMDDHH")
    parser.add_argument("--from", dest="first", required=True, help="YYYYMMDD")
    parser.add_argument("--to", dest="last", required=True, help="YYYYMMDD")
    parser.add_argument("--nx", type=int, required=True)
    parser.add_argument("--ny", type=int, required=True)
    parser.add_argument("--undef", type=np.float32, default=np.float32(-9999.0))
    parser.add_argument("--output", required=True, help="output directory (CODE/ inside)")
    parser.add_argument("--output-label", required=True)
    return parser.parse_args()


def read_records(path, record_values, records):
    """The first `records` records of a run file, or None when it cannot be opened."""
    try:
        with open(path, "rb") as handle:
            data = np.fromfile(handle, dtype="<f4", count=record_values * records)
    except OSError:
        return None
    if data.size < record_values * records:
        sys.exit(f"reference_numpy: {path} is shorter than {records} records")
    return data.reshape(records, record_values)


def daily_value(position, steps, size, undef, out_undef):
    """One variable's `size` daily values from its steps (full grids, time order)."""
    if not steps:
        return np.full(size, out_undef, dtype=np.float32)
    undefined = None
    held = None
    for step in steps:
        value = np.where(step == undef, out_undef, step)
        if position in NON_NEGATIVE:
            value = np.where((value < 0) & (value != out_undef), np.float32(0), value)
        marked = value == out_undef
        undefined = marked if undefined is None else undefined | marked
        if position == 4:
            held = np.full(value.shape, -F32_MAX, np.float32) if held is None else held
            held = np.where(value > held, value, held)
        elif position == 5:
            held = np.full(value.shape, F32_MAX, np.float32) if held is None else held
            held = np.where(value < held, value, held)
        else:
            held = (np.zeros(value.shape, np.float32) if held is None else held) + value
    if position not in SUMMED | {4, 5}:
        held = held / np.float32(len(steps))
    if position in KELVIN:
        held = held - KELVIN_OFFSET
    if position in SCALED:
        held = held * SCALE
    return np.where(undefined, out_undef, held).astype(np.float32)


def file_name(args, dimension, moment):
    return os.path.join(
        args.dir, f"{dimension}D", f"{args.label}{args.run_start}+{moment}_{dimension}D.bin"
    )


def day_values(args, day, undef, out_undef):
    """The 38 surface grids and the 7 x 10 level grids of one day."""
    points = args.nx * args.ny
    previous = day - datetime.timedelta(days=1)
    slots = [(previous, h) for h in (15, 18, 21)] + [(day, h) for h in range(0, 24, 3)]
    accumulation, instant = [], []
    for index, (date, hour) in enumerate(slots):
        records = read_records(file_name(args, 2, f"{date:%Y%m%d}{hour:02d}"), points, SURFACE)
        if records is None:
            continue
        if index < 8:
            accumulation.append(records)
        if index >= 3:
            instant.append(records)
    values = []
    for position in range(1, SURFACE + 1):
        files = accumulation if position in ACCUMULATED else instant
        steps = [f[position - 1] for f in files]
        values.append(daily_value(position, steps, points, undef, out_undef))
    levels = []
    for hour in (0, 6, 12, 18):
        records = read_records(
            file_name(args, 3, f"{day:%Y%m%d}{hour:02d}"), points * LEVELS, LEVEL_VARIABLES
        )
        if records is not None:
            levels.append(records)
    for record in range(LEVEL_VARIABLES):
        steps = [f[record] for f in levels]
        values.append(daily_value(SURFACE + 1 + record, steps, points * LEVELS, undef, out_undef))
    return values


def write_grids(args, stamp, values):
    for code, grid in zip(CODES, values):
        path = os.path.join(args.output, code, f"{args.output_label}_{code}_{stamp}.bin")
        with open(path, "xb") as handle:
            handle.write(grid.astype("<f4").tobytes())


def main():
    args = parse_arguments()
    first = datetime.datetime.strptime(args.first, "%Y%m%d").date()
    last = datetime.datetime.strptime(args.last, "%Y%m%d").date()
    monthly = args.program == "monthcrop"
    undef = args.undef
    out_undef = MONTHLY_UNDEF if monthly else undef
    sums, undefined, days = None, None, 0
    day = first
    while day <= last:
        values = day_values(args, day, undef, out_undef)
        if not monthly:
            write_grids(args, f"{day:%Y%m%d}", values)
        else:
            # Sums run in float, day by day from 0.0.
            if days == 0:
                sums = [np.float32(0) + v for v in values]
                undefined = [v == out_undef for v in values]
            else:
                sums = [s + v for s, v in zip(sums, values)]
                undefined = [u | (v == out_undef) for u, v in zip(undefined, values)]
            days += 1
            following = day + datetime.timedelta(days=1)
            if following.month != day.month or day == last:
                means = [
                    np.where(u, out_undef, s / np.float32(days)).astype(np.float32)
                    for s, u in zip(sums, undefined)
                ]
                write_grids(args, f"{day:%Y%m}", means)
                days = 0
        day += datetime.timedelta(days=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
