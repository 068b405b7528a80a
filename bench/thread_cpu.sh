#!/bin/bash
# CPU of the GUI thread (the process's first) and the serial thread of a
# bench_receive run, read from /proc between the 3rd second and 2 s before
# the end: for builds whose bench does not print it itself.
#
#   bench/thread_cpu.sh BENCH_RECEIVE line|idle SECONDS
set -eu
bin=$1 mode=$2 seconds=$3
QT_QPA_PLATFORM=offscreen "$bin" "$mode" "$seconds" >/dev/null 2>&1 &
pid=$!
ticks() {
    local total=0 task
    for task in /proc/$pid/task/*; do
        if [ "${task##*/}" = "$pid" ] || [ "$(cat "$task/comm")" = serial ]; then
            total=$((total + $(sed 's/.*) //' "$task/stat" | awk '{print $12 + $13}')))
        fi
    done
    echo "$total"
}
sleep 3
start=$(ticks) t0=$(date +%s.%N)
sleep $((seconds - 5))
end=$(ticks) t1=$(date +%s.%N)
wait "$pid"
tick=$(getconf CLK_TCK)
echo "$mode: $(echo "scale=3; 100 * ($end - $start) / $tick / ($t1 - $t0)" | bc) % of one core (GUI + serial thread)"
