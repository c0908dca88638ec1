#!/usr/bin/env bash
# `cmake --install` puts daycrop and monthcrop, and nothing else, into the
# prefix's bin directory, and the installed programs run.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$1" --prefix "$scratch/prefix" >"$scratch/said"
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
if [ "$installed" != "./bin/daycrop ./bin/monthcrop " ]; then
    echo "FAILED: installed $installed"
    cat "$scratch/said"
    exit 1
fi
# Without an InputFile.txt each program writes its template and ends well.
for program in daycrop monthcrop; do
    mkdir "$scratch/$program"
    (cd "$scratch/$program" && "$scratch/prefix/bin/$program" >/dev/null)
    [ -s "$scratch/$program/InputFile.txt" ] || { echo "FAILED: $program wrote no template"; exit 1; }
done
echo "installed: $installed"
