#!/usr/bin/env bash
# The demo, run with the built programs into a scratch directory: it ends
# well, says where its outputs are, and leaves every daily and monthly grid at
# its size, both programs' descriptors, and the pictures where GrADS is
# installed. The two fields drawn, TP2M of 15 January and of January 2004,
# hold bit for bit the values that tools/reference_numpy.py computes from the
# demo's run (where a python3 with numpy is found; CI must have one).
# Usage: demo_test.sh SOURCE_DIR PROGRAM_DIR
set -uo pipefail
source_dir=$1
program_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
demo="$scratch/demo"

failures=0
fail() {  # the first twenty failures are shown, then only counted
    [ "$failures" -ge 20 ] || echo "FAILED: $*"
    failures=$((failures + 1))
}

"$source_dir/tools/demo.sh" --bin "$program_dir" --out "$demo" >"$scratch/said" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
    fail "the demo ended with status $status"
fi

for place in "$demo/daily/out/" "$demo/monthly/out/"; do
    grep -qF "$place" "$scratch/said" || fail "the demo does not say where $place is"
done

# The window is 32 x 24 points; level variables have three levels.
surface_bytes=$((32 * 24 * 4))
expect_grid() {  # file, bytes
    if [ ! -f "$1" ]; then
        fail "no $1"
    elif [ "$(stat -c %s "$1")" -ne "$2" ]; then
        fail "$1 holds $(stat -c %s "$1") bytes, not $2"
    fi
}
expect_line() {  # file, line
    if [ ! -f "$1" ]; then
        fail "no $1"
    elif ! grep -qxF -- "$2" "$1"; then
        fail "$1 lacks the line '$2'"
    fi
}
for code in TP2M MXTP MNTP PREC ZGEO TEMP; do
    bytes=$surface_bytes
    case $code in ZGEO | TEMP) bytes=$((3 * surface_bytes)) ;; esac
    for day in $(seq -w 1 31); do
        expect_grid "$demo/daily/out/$code/demo_${code}_200401$day.bin" "$bytes"
    done
    for day in $(seq -w 1 29); do
        expect_grid "$demo/daily/out/$code/demo_${code}_200402$day.bin" "$bytes"
    done
    for month in 01 02; do
        expect_grid "$demo/monthly/out/$code/demo_${code}_2004$month.bin" "$bytes"
    done
    [ "$(find "$demo/daily/out/$code" -type f | wc -l)" -eq 61 ] ||
        fail "$demo/daily/out/$code holds other files than 60 grids and a descriptor"
    [ "$(find "$demo/monthly/out/$code" -type f | wc -l)" -eq 3 ] ||
        fail "$demo/monthly/out/$code holds other files than 2 grids and a descriptor"
    expect_line "$demo/daily/out/$code/demo_${code}_template.ctl" "TDEF    60 LINEAR 01Jan2004 1dy"
    expect_line "$demo/monthly/out/$code/demo_${code}_template.ctl" "TDEF     2 LINEAR 01Jan2004 1mo"
done

# The first python3 on PATH that imports numpy.
numpy_python=""
for python in $(type -ap python3); do
    if "$python" -c "import numpy" 2>/dev/null; then
        numpy_python=$python
        break
    fi
done
expect_reference() {  # program, its directory, from, to, grid below out/
    local reference="$scratch/reference-$1"
    if ! "$numpy_python" "$source_dir/tools/reference_numpy.py" --program "$1" \
        --dir "$demo/run" --label demo_ --run-start 2004010100 --from "$3" --to "$4" \
        --nx 40 --ny 30 --crop 5,36,4,27 --output "$reference" --output-label demo \
        >"$scratch/reference-said" 2>&1; then
        fail "tools/reference_numpy.py failed: $(cat "$scratch/reference-said")"
    elif [ ! -f "$reference/$5" ]; then
        fail "tools/reference_numpy.py wrote no $5"
    elif ! cmp -s "$reference/$5" "$demo/$2/out/$5"; then
        fail "$demo/$2/out/$5 differs from the values of tools/reference_numpy.py"
    fi
}
if [ -n "$numpy_python" ]; then
    expect_reference daycrop daily 20040115 20040115 TP2M/demo_TP2M_20040115.bin
    expect_reference monthcrop monthly 20040101 20040131 TP2M/demo_TP2M_200401.bin
elif [ -n "${CI:-}" ]; then
    fail "no python3 on PATH imports numpy; CI must install it (Debian package python3-numpy)"
else
    echo "no python3 on PATH imports numpy (Debian package python3-numpy): the grids' values are not checked"
fi

if command -v grads >/dev/null; then
    for picture in daily.png monthly.png; do
        if [ "$(head -c 8 "$demo/$picture" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != \
            "89504e470d0a1a0a" ]; then
            fail "no PNG picture $demo/$picture"
        fi
    done
else
    for picture in daily.png monthly.png; do
        [ ! -e "$demo/$picture" ] || fail "$demo/$picture without GrADS"
    done
    grep -q "GrADS is not installed" "$scratch/said" || fail "the demo does not say GrADS is missing"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failures. The demo said:"
    cat "$scratch/said"
    exit 1
fi
echo "the demo wrote every grid, descriptor and picture"
