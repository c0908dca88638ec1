#!/usr/bin/env python3
"""The grids of daycrop or monthcrop, computed by a plain numpy script.

A yardstick for the benchmark, and a second opinion on the programs' values:
for a run with every variable and level selected, of either calendar, with
or without a soil mask and a crop window, it writes the same daily (or
monthly) grids as the program, bit for bit: every value single precision,
every step in time order. It writes no descriptor and prints no summary; a
missing run file counts as the programs count it, a short one stops the
script, and so does a mask shorter than one grid.

Needs numpy (Debian: python3-numpy).
"""

import argparse
import calendar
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
SOIL_MASKED = {17, 19, 20, 21, 22, 23, 24, 25}
MASK_EXCLUDED = np.float32(-1.0)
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
    parser.add_argument("--calendar", choices=("gregorian", "360"), default="gregorian")
    parser.add_argument("--mask", help="mask file: its first grid, -1.0 at excluded points")
    parser.add_argument("--crop", help="X1,X2,Y1,Y2: the window written (the whole grid)")
    parser.add_argument("--output", required=True, help="output directory (CODE/ made inside)")
    parser.add_argument("--output-label", required=True)
    return parser.parse_args()


class Calendar:
    """Days as (year, month, day), in the Gregorian or the 360-day calendar."""

    def __init__(self, kind):
        self.gregorian = kind == "gregorian"

    def month_length(self, year, month):
        return calendar.monthrange(year, month)[1] if self.gregorian else 30

    def parse(self, text):
        if len(text) != 8 or not text.isdigit():
            sys.exit(f"reference_numpy: {text} is no date YYYYMMDD")
        year, month, day = int(text[:4]), int(text[4:6]), int(text[6:8])
        if not (1 <= month <= 12 and 1 <= day <= self.month_length(year, month)):
            sys.exit(f"reference_numpy: {text} is no day of the calendar")
        return year, month, day

    def following(self, date):
        year, month, day = date
        if day < self.month_length(year, month):
            return year, month, day + 1
        return (year, month + 1, 1) if month < 12 else (year + 1, 1, 1)

    def previous(self, date):
        year, month, day = date
        if day > 1:
            return year, month, day - 1
        year, month = (year, month - 1) if month > 1 else (year - 1, 12)
        return year, month, self.month_length(year, month)


def stamp(date):
    return f"{date[0]:04d}{date[1]:02d}{date[2]:02d}"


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


def read_mask(path, points):
    """The mask's first grid; a mask that cannot be read, or a shorter one, stops the script."""
    try:
        mask = np.fromfile(path, dtype="<f4", count=points)
    except OSError as error:
        sys.exit(f"reference_numpy: cannot read the mask {path}: {error.strerror}")
    if mask.size < points:
        sys.exit(f"reference_numpy: {path} is shorter than one grid")
    return mask


def file_name(args, dimension, moment):
    return os.path.join(
        args.dir, f"{dimension}D", f"{args.label}{args.run_start}+{moment}_{dimension}D.bin"
    )


def day_values(args, days, day, undef, out_undef, mask):
    """The 38 surface grids and the 7 x 10 level grids of one day."""
    points = args.nx * args.ny
    previous = days.previous(day)
    slots = [(previous, h) for h in (15, 18, 21)] + [(day, h) for h in range(0, 24, 3)]
    accumulation, instant = [], []
    for index, (date, hour) in enumerate(slots):
        records = read_records(file_name(args, 2, f"{stamp(date)}{hour:02d}"), points, SURFACE)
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
        value = daily_value(position, steps, points, undef, out_undef)
        if mask is not None and position in SOIL_MASKED:
            # After the statistic: a masked point takes the undefined value itself.
            value = np.where(mask == MASK_EXCLUDED, out_undef, value).astype(np.float32)
        values.append(value)
    levels = []
    for hour in (0, 6, 12, 18):
        records = read_records(
            file_name(args, 3, f"{stamp(day)}{hour:02d}"), points * LEVELS, LEVEL_VARIABLES
        )
        if records is not None:
            levels.append(records)
    for record in range(LEVEL_VARIABLES):
        steps = [f[record] for f in levels]
        values.append(daily_value(SURFACE + 1 + record, steps, points * LEVELS, undef, out_undef))
    return values


def crop_window(args):
    """The window as slices of Y and X (from 0), the whole grid without --crop."""
    if not args.crop:
        return slice(0, args.ny), slice(0, args.nx)
    x1, x2, y1, y2 = (int(part) for part in args.crop.split(","))
    if not (1 <= x1 <= x2 <= args.nx and 1 <= y1 <= y2 <= args.ny):
        sys.exit(f"reference_numpy: the window {args.crop} is not inside the grid")
    return slice(y1 - 1, y2), slice(x1 - 1, x2)


def write_grids(args, date_text, values):
    rows, columns = crop_window(args)
    for code, grid in zip(CODES, values):
        window = grid.reshape(-1, args.ny, args.nx)[:, rows, columns]
        directory = os.path.join(args.output, code)
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, f"{args.output_label}_{code}_{date_text}.bin")
        with open(path, "xb") as handle:
            handle.write(window.astype("<f4").tobytes())


def main():
    args = parse_arguments()
    days = Calendar(args.calendar)
    first = days.parse(args.first)
    last = days.parse(args.last)
    crop_window(args)  # a window outside the grid stops the script before any grid
    mask = read_mask(args.mask, args.nx * args.ny) if args.mask else None
    monthly = args.program == "monthcrop"
    undef = args.undef
    out_undef = MONTHLY_UNDEF if monthly else undef
    sums, undefined, count = None, None, 0
    day = first
    while day <= last:
        values = day_values(args, days, day, undef, out_undef, mask)
        if not monthly:
            write_grids(args, stamp(day), values)
        else:
            # Sums run in float, day by day from 0.0.
            if count == 0:
                sums = [np.float32(0) + v for v in values]
                undefined = [v == out_undef for v in values]
            else:
                sums = [s + v for s, v in zip(sums, values)]
                undefined = [u | (v == out_undef) for u, v in zip(undefined, values)]
            count += 1
            if days.following(day)[1] != day[1] or day == last:
                means = [
                    np.where(u, out_undef, s / np.float32(count)).astype(np.float32)
                    for s, u in zip(sums, undefined)
                ]
                write_grids(args, stamp(day)[:6], means)
                count = 0
        day = days.following(day)
    return 0


if __name__ == "__main__":
    sys.exit(main())
