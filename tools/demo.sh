#!/usr/bin/env bash
# Builds the programs, makes a small synthetic model run on the spot and runs
# daycrop on it: five days of a 40 x 30 grid, surface and level variables,
# three levels, a window away from the grid's corner.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

cmake --preset default >/dev/null
cmake --build --preset default --target daycrop samplerun >/dev/null

demo="$top/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
"$top/build/samplerun" --dir "$demo/run" --label demo_ --run-start 2004022700 \
    --from 20040227 --to 20040302 --nx 40 --ny 30 --undef-fraction 0.01 \
    --input-file "$demo/InputFile.txt" --output "$demo/out" --output-label demo \
    --crop 5,24,4,19 --select PREC,TP2M,MXTP,MNTP,TEMP,ZGEO --levels 850,500,200 \
    --make-output-dirs

cd "$demo"
status=0
"$top/build/daycrop" || status=$?
echo
echo "daycrop ended with status $status; its grids and descriptors:"
find out -type f | sort | head -12
echo "..."
echo
echo "out/TEMP/demo_TEMP_template.ctl:"
cat out/TEMP/demo_TEMP_template.ctl
exit "$status"
