#!/bin/sh
# Assembles the data logger firmware with the tool set built in BUILD (default: build), links it
# with kelor into out/firmware.abs and out/firmware.m96 beside this script (the 16 MB variant
# of far/ into out/far/), shows the segment map of the print file, and runs the located module
# on the simulator (kelor-sim): its serial output, then how the run ended.
#
#   examples/firmware/link.sh [BUILD]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)

# Assembles the *.o96 sources of folder $1 into folder $2 and links them there with the
# command file of $1.
link() {
    rm -rf "$2"
    mkdir -p "$2"
    for source in "$1"/*.o96; do
        "$build/kelor-as" "$source" -o "$2/$(basename "$source" .o96)"
    done
    (cd "$2" && "$build/kelor" -f "$1/firmware.cmd")
}

link "$here" "$here/out"
link "$here/far" "$here/out/far"
echo
echo "Located module: $here/out/firmware.abs   print file: $here/out/firmware.m96"
echo "16 MB variant:  $here/out/far/firmware.abs   print file: $here/out/far/firmware.m96"
echo
# The segment map runs from its heading to the form feed of the next page.
awk '/^SEGMENT MAP FOR/ { on = 1 } /\f/ { if (on) exit } on' "$here/out/firmware.m96"
echo
# Two blocks of 64 A/D results; a conversion every 10000 instructions leaves MAIN the time to
# report each block before the next sample arrives. With the values used up, the firmware waits
# in its main loop, where the run ends.
values=$(awk 'BEGIN { for (k = 0; k < 128; ++k) printf "%s%d", (k ? "," : ""), (k * 37 + 5) % 1024 }')
echo "Simulated run: kelor-sim -f firmware.cmd firmware.abs --adc ... --adc-time 10000"
(cd "$here/out" && "$build/kelor-sim" -f "$here/firmware.cmd" firmware.abs --report-unwritten \
    --adc "$values" --adc-time 10000 2>&1)
