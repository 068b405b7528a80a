#!/bin/bash
# CPU of the GUI thread (the process's first) and the serial thread of a
# bench_receive run, read from /proc between the 3rd second and 2 s before
# the end: for builds whose bench does not print it itself. Read from
# schedstat (nanoseconds on a CPU): the stat file's 10 ms ticks are too
# coarse for a fraction of a per cent.
#
#   bench/thread_cpu.sh BENCH_RECEIVE line|idle SECONDS
set -eu
bin=$1 mode=$2 seconds=$3
QT_QPA_PLATFORM=offscreen "$bin" "$mode" "$seconds" >/dev/null 2>&1 &
pid=$!
nanoseconds() {
    local total=0 task
    for task in /proc/$pid/task/*; do
        if [ "${task##*/}" = "$pid" ] || [ "$(cat "$task/comm")" = serial ]; then
            total=$((total + $(cut -d' ' -f1 "$task/schedstat")))
        fi
    done
    echo "$total"
}
sleep 3
start=$(nanoseconds) t0=$(date +%s.%N)
sleep $((seconds - 5))
end=$(nanoseconds) t1=$(date +%s.%N)
wait "$pid"
echo "$mode: $(echo "scale=3; 100 * ($end - $start) / 1000000000 / ($t1 - $t0)" | bc) % of one core (GUI + serial thread)"
