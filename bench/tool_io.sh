#!/bin/sh
# Times the command-line tool end to end against the cost of just reading its
# input: the pow2 ladder (2x,4x,8x,16x) of a 1080p Y4M clip that sits in the
# page cache, written to a tmpfs folder, one pinned core, against
# `ffmpeg -i in.y4m -f null -` on the same clip and core. Also from standard
# input (redirected from the file, and through a pipe fed by cat on another
# core), and the read/write system calls of each run (strace -c).
#
#   bench/tool_io.sh [TOOL]      TOOL defaults to build/release/tools/tallowmere
#
# Environment: FRAMES (default 300), SIZE (default 1920x1080), CORE (default
# 3, the pinned core), FEED_CORE (default 5, cat's core), RUNS (default 5;
# the fastest run counts), WORK (default /dev/shm/tallowmere-tool-io, a
# tmpfs folder for the outputs; the clip goes under /tmp).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL=${1:-$ROOT/build/release/tools/tallowmere}
FRAMES=${FRAMES:-300}
SIZE=${SIZE:-1920x1080}
CORE=${CORE:-3}
FEED_CORE=${FEED_CORE:-5}
RUNS=${RUNS:-5}
WORK=${WORK:-/dev/shm/tallowmere-tool-io}
CLIP=${CLIP:-/tmp/tallowmere-tool-io-$SIZE-$FRAMES.y4m}
LADDER="--down 2x,4x,8x,16x"

for tool in ffmpeg taskset strace; do
    command -v "$tool" >/dev/null 2>&1 || { echo "tool_io.sh: needs $tool" >&2; exit 1; }
done
[ -x "$TOOL" ] || { echo "tool_io.sh: no tool at $TOOL (build the release preset)" >&2; exit 1; }

if [ ! -s "$CLIP" ]; then
    echo "making $CLIP" >&2
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$SIZE:rate=25" -frames:v "$FRAMES" \
        -pix_fmt yuv420p "$CLIP"
fi
mkdir -p "$WORK"
cat "$CLIP" >/dev/null  # into the page cache

# The command of one run; $1 goes in front of the measured program (strace).
command_of() {
    trace=$2
    case $1 in
        ffmpeg) echo "taskset -c $CORE $trace ffmpeg -v error -nostdin -i $CLIP -f null -" ;;
        ffmpeg_pipe) echo "taskset -c $FEED_CORE cat $CLIP | taskset -c $CORE $trace ffmpeg -v error -nostdin -i - -f null -" ;;
        pipe_alone) echo "taskset -c $FEED_CORE cat $CLIP | taskset -c $CORE $trace cat > /dev/null" ;;
        file) echo "taskset -c $CORE $trace $TOOL scale $CLIP $LADDER -o $WORK/out -q" ;;
        redirect) echo "taskset -c $CORE $trace $TOOL scale - $LADDER -o $WORK/out -q < $CLIP" ;;
        pipe) echo "taskset -c $FEED_CORE cat $CLIP | taskset -c $CORE $trace $TOOL scale - $LADDER -o $WORK/out -q" ;;
    esac
}

# Fastest wall time in seconds of RUNS runs of a shell command.
fastest() {
    best=""
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        rm -rf "$WORK/out"
        start=$(date +%s.%N)
        sh -c "$1" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
        i=$((i + 1))
    done
    printf '%.3f' "$best"
}

# "reads writes": the read and write system calls of the measured program.
syscalls() {
    rm -rf "$WORK/out"
    sh -c "$(command_of "$1" "strace -f -c -o $WORK/strace.txt")" >/dev/null 2>&1
    awk '$NF == "read" || $NF == "readv" { r += $4 } $NF == "write" || $NF == "writev" { w += $4 }
         END { printf "%d %d", r, w }' "$WORK/strace.txt"
}

echo "$FRAMES frames $SIZE, core $CORE (cat on core $FEED_CORE), fastest of $RUNS runs"
printf '| run | seconds | ms/frame | vs ffmpeg from the file | vs ffmpeg reading the same way | read calls | write calls |\n'
printf '|---|---|---|---|---|---|---|\n'
base=""
pipe_base=""
for name in ffmpeg ffmpeg_pipe pipe_alone file redirect pipe; do
    t=$(fastest "$(command_of $name "")")
    [ -n "$base" ] || base=$t
    [ "$name" != ffmpeg_pipe ] || pipe_base=$t
    same=$base
    case $name in ffmpeg_pipe | pipe_alone | pipe) same=$pipe_base ;; esac
    set -- $(syscalls $name)
    case $name in
        ffmpeg) label="\`ffmpeg -i in.y4m -f null -\`" ;;
        ffmpeg_pipe) label="\`cat in.y4m \\| ffmpeg -i - -f null -\`" ;;
        pipe_alone) label="\`cat in.y4m \\| cat > /dev/null\` (the pipe alone)" ;;
        file) label="tallowmere, file input" ;;
        redirect) label="tallowmere, standard input redirected from the file" ;;
        pipe) label="tallowmere, standard input through a pipe from cat" ;;
    esac
    printf '| %s | %s | %.2f | %.2f | %.2f | %s | %s |\n' "$label" "$t" \
        "$(echo "$t * 1000 / $FRAMES" | bc -l)" "$(echo "$t / $base" | bc -l)" \
        "$(echo "$t / $same" | bc -l)" "$1" "$2"
done
rm -rf "$WORK"
