#!/usr/bin/env bash
# Builds the programs, makes a small synthetic model run on the spot and runs
# daycrop and monthcrop on it: January and February 2004 of a 40 x 30 grid,
# surface and level variables, three levels, a window away from the grid's
# corner, a few undefined input values. Where GrADS is installed it draws one
# daily and one monthly field through their descriptors into PNG files.
#
# Usage: tools/demo.sh [--bin DIR] [--out DIR]
#   --bin DIR  take daycrop, monthcrop and samplerun from DIR, already built,
#              instead of building them with the default preset
#   --out DIR  put the demo's files under DIR (build/demo); the demo replaces
#              only its own: run/, daily/, monthly/, daily.png, monthly.png
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bin=""
demo="$top/build/demo"
while [ $# -gt 0 ]; do
    case "$1" in
        --bin) bin=$(cd "${2:?--bin needs a directory}" && pwd); shift 2 ;;
        --out) demo="${2:?--out needs a directory}"; shift 2 ;;
        *) echo "usage: tools/demo.sh [--bin DIR] [--out DIR]" >&2; exit 2 ;;
    esac
done

if [ -z "$bin" ]; then
    cd "$top"
    cmake --preset default >/dev/null
    cmake --build --preset default --target daycrop monthcrop samplerun >/dev/null
    bin="$top/build"
fi

mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
rm -rf "$demo/run" "$demo/daily" "$demo/monthly" "$demo/daily.png" "$demo/monthly.png"
mkdir "$demo/daily" "$demo/monthly"

# One InputFile.txt drives both programs; each runs in its own directory, so
# that each writes its own descriptors (both programs give a variable's
# descriptor the same name, and neither overwrites a file).
cd "$demo/daily"
"$bin/samplerun" --dir ../run --label demo_ --run-start 2004010100 \
    --from 20040101 --to 20040229 --nx 40 --ny 30 --lat0 -28.0 --lon0 -50.0 --smooth \
    --undef-fraction 0.0001 --input-file InputFile.txt --output out --output-label demo \
    --crop 5,36,4,27 --select PREC,TP2M,MXTP,MNTP,TEMP,ZGEO --levels 850,500,200 \
    --make-output-dirs
cp -R "$demo/daily/." "$demo/monthly"

status=0
for run in daycrop:daily monthcrop:monthly; do
    program=${run%:*} where=${run#*:}
    echo "== $program, in $demo/$where:"
    (cd "$demo/$where" && "$bin/$program") || status=$?
    echo
done

count() { find "$demo/$1/out" -name "$2" -type f | wc -l; }
echo "== Outputs (status $status):"
echo "daily grids:    $(count daily 'demo_*_????????.bin') files $demo/daily/out/CODE/demo_CODE_YYYYMMDD.bin"
echo "monthly grids:  $(count monthly 'demo_*_??????.bin') files $demo/monthly/out/CODE/demo_CODE_YYYYMM.bin"
echo "descriptors:    $demo/daily/out/CODE/demo_CODE_template.ctl and"
echo "                $demo/monthly/out/CODE/demo_CODE_template.ctl"
echo
echo "$demo/monthly/out/TEMP/demo_TEMP_template.ctl:"
cat "$demo/monthly/out/TEMP/demo_TEMP_template.ctl"
echo

if command -v grads >/dev/null; then
    draw() {  # descriptor, time step, picture, title
        local said
        said=$(cd "$demo" && grads -blc "run $top/tools/draw_field.gs $1 $2 $3 $4" 2>&1) || true
        if [ -s "$demo/$3" ] && ! grep -q '^ERROR' <<<"$said"; then
            echo "GrADS drew $1, time step $2, into $demo/$3"
        else
            echo "GrADS could not draw $3; it said:" >&2
            echo "$said" >&2
            status=1
        fi
    }
    draw daily/out/TP2M/demo_TP2M_template.ctl 15 daily.png \
        "daycrop: TP2M, mean of 15 January 2004 [C]"
    draw monthly/out/TP2M/demo_TP2M_template.ctl 1 monthly.png \
        "monthcrop: TP2M, mean of January 2004 [C]"
else
    echo "GrADS is not installed: no pictures (Debian package grads)."
fi
exit "$status"
