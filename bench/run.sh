#!/usr/bin/env bash
# The speed benchmark, in one command: builds a release binary, generates the lists, runs every
# measurement with the commands alternating round after round, and prints one table of medians
# and ratios beside their targets. See bench/README.md for what each row runs.
#
#   BENCH_MB=200        size of the list in MiB
#   BENCH_RUNS=5        runs of each command (the medians need 5 or more)
#   BENCH_APPEND_KB=1024  what the resumed runs find appended
#   BENCH_SEED=1993     seed of the generated lists
#   BENCH_LINE_MB=100   length of the one long line of the long-line lists, in MiB
#   BENCH_BUILD=<repo>/build-bench   release build; the lists go to BENCH_WORK=<build>/work
#   BENCH_KEEP=1        keep the work files (they are removed after a run that succeeded)
#   BENCH_STRICT=1      exit with status 3 when a target is missed (otherwise only the table says)
#   BENCH_PROGRAM=<file>  measure this siftout binary instead of the one built here
#   BENCH_HUGE=1        add the rows of a BENCH_HUGE_MB=2048 MiB list (they take minutes)
#   BENCH_LOOP=0        skip the rows on loop-mounted XFS and btrfs (they need root)
#   BENCH_TMPFS=<dir>   a tmpfs directory for the rows on tmpfs (default /dev/shm; 0 skips them)
#
# Smoke run: BENCH_MB=2 BENCH_RUNS=1 bash bench/run.sh
set -euo pipefail
# The runs choose their own number of threads unless a row sets it.
unset SIFTOUT_THREADS

repo=$(cd "$(dirname "$0")/.." && pwd)
mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-5}
append_kb=${BENCH_APPEND_KB:-1024}
seed=${BENCH_SEED:-1993}
line_mb=${BENCH_LINE_MB:-100}
huge=${BENCH_HUGE:-0}
huge_mb=${BENCH_HUGE_MB:-2048}
loop=${BENCH_LOOP:-1}
tmpfs_root=${BENCH_TMPFS:-/dev/shm}
build=${BENCH_BUILD:-$repo/build-bench}
work=${BENCH_WORK:-$build/work}
small_mb=2

say() { printf '%s\n' "$*" >&2; }
die() {
  say "bench: $*"
  [ -f "$work/CONSOLE.LOG" ] && { say "--- last console output:"; tail -c 600 "$work/CONSOLE.LOG" | tr '\r' '\n' >&2; }
  say "bench: the work files stay in $work"
  exit 1
}
for v in "$mb" "$runs" "$append_kb" "$seed" "$line_mb" "$huge_mb"; do
  [[ $v =~ ^[0-9]+$ && $v -gt 0 ]] || die "sizes, counts and the seed are positive whole numbers (got '$v')"
done

# ---- build --------------------------------------------------------------------------------------
say "bench: building a release binary in $build"
mkdir -p "$build"
log="$build/bench-build.log"
{
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSIFTOUT_BENCH=ON -DSIFTOUT_TESTS=OFF &&
    cmake --build "$build" -j "$(nproc)" --target siftout gen_list bench_timeit
} >"$log" 2>&1 || { cat "$log" >&2; die "the build failed"; }
gen="$build/bench/gen_list"
timeit="$build/bench/bench_timeit"
program=${BENCH_PROGRAM:-$build/siftout}
[ -x "$program" ] || die "$program is not a program"

# ---- lists, program directories -----------------------------------------------------------------
# Only a directory that this script made is cleared.
if [ -e "$work" ] && [ ! -f "$work/.siftout-bench" ]; then
  die "$work exists and was not made by this script: set BENCH_WORK to a new directory"
fi
rm -rf "$work"
mkdir -p "$work"
touch "$work/.siftout-bench"
w=$work
say "bench: generating a $mb MiB list, a $mb MiB pathological list and two appendices of $append_kb KiB"
"$gen" --kind download --seed "$seed" --mb "$mb" "$w/LIST.SRC"
"$gen" --kind download --seed "$seed" --mb "$small_mb" "$w/SMALL.SRC"
"$gen" --kind pathological --seed "$seed" --mb "$mb" "$w/PATHO.SRC"
"$gen" --kind clean --seed "$((seed + 1))" --kb "$append_kb" "$w/APPEND.CLEAN"
"$gen" --kind download --seed "$((seed + 2))" --kb "$append_kb" "$w/APPEND.MIXED"
# Lists with one line of $line_mb MiB between ordinary ones: the word at its end (the line is
# dropped) or nowhere in it (the line is kept).
long_line() {  # WORD OUT
  { head -n 2000 "$w/SMALL.SRC"
    head -c "$((line_mb << 20))" /dev/zero | tr '\0' 'x'
    printf '%s\r\n' "$1"
    tail -n 2000 "$w/SMALL.SRC"; } >"$2"
}
say "bench: generating two lists with a line of $line_mb MiB"
long_line " by the SYSOP" "$w/LONGDROP.SRC"
long_line " the end" "$w/LONGKEEP.SRC"
if [ "$huge" = 1 ]; then
  say "bench: generating a $huge_mb MiB list"
  "$gen" --kind download --seed "$seed" --mb "$huge_mb" "$w/HUGE.SRC"
fi
re1=SYSOP
re4=$("$gen" --regex sample)
re49=$("$gen" --regex mix49)

# A program directory: the binary, and beside it a configuration naming TARGET (in the current
# directory of the run, $w) with the patterns of SET.
make_program() {
  local dir="$w/prog-$1" target=$2 set=$3
  mkdir -p "$dir"
  cp "$program" "$dir/siftout"
  { echo "# benchmark: set $set"; echo "$target"; "$gen" --wildcards "$set"; } >"$dir/SIFTOUT.CFG"
}
make_program sample SAMPLE.TXT sample
make_program mix49 MIX49.TXT mix49
make_program patho PATHO.TXT pathological
make_program manystar MANYSTAR.TXT manystar
make_program fullwidth FULLWIDTH.TXT fullwidth
make_program resume RESUME.TXT sample
make_program small SMALL.TXT sample
make_program longdrop LONGDROP.TXT sample
make_program longkeep LONGKEEP.TXT sample
make_program huge HUGE.TXT sample

# The resumed runs start from what a finished run leaves: the clean list and its memo.
cp "$w/LIST.SRC" "$w/RESUME.TXT"
(cd "$w" && "$w/prog-resume/siftout" /S >"$w/CONSOLE.LOG") || die "the run that makes the clean list failed"
mv "$w/RESUME.TXT" "$w/RESUME.HEAD"
cat "$w/RESUME.HEAD" "$w/APPEND.CLEAN" >"$w/RESUME.A.SRC"
cat "$w/RESUME.HEAD" "$w/APPEND.MIXED" >"$w/RESUME.B.SRC"
# What the resumed run with matches must leave: the head, then the appendix cleaned on its own
# (a pass over the whole list may cut the head's long lines elsewhere and answer otherwise).
cp "$w/APPEND.MIXED" "$w/RESUME.TXT"
(cd "$w" && "$w/prog-resume/siftout" /S >"$w/CONSOLE.LOG") || die "the run that cleans the appendix failed"
resumed_sum=$(cat "$w/RESUME.HEAD" "$w/RESUME.TXT" | cksum)
rm -f "$w/RESUME.TXT"
# The huge list resumes too: its clean head, past 2 GiB, then the same appendix.
if [ "$huge" = 1 ]; then
  cp "$w/HUGE.SRC" "$w/HUGE.TXT"
  (cd "$w" && "$w/prog-huge/siftout" /S >"$w/CONSOLE.LOG") || die "the run that cleans the huge list failed"
  mv "$w/HUGE.TXT" "$w/HUGE.HEAD"
  cat "$w/HUGE.HEAD" "$w/APPEND.MIXED" >"$w/HUGE.R.SRC"
fi

# ---- loop-mounted file systems ------------------------------------------------------------------
# XFS (with reflink) and btrfs clone the clean head of a resumed run instead of copying it. Each
# is made in a sparse image in the work directory and mounted at $w/FS; the resumed and the full
# pass run there with the list (a plain copy from ext4) and the temporary file on that mount.
declare -A loop_skip
mounted=()
unmount_all() {
  local dir
  for dir in "${mounted[@]}"; do umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true; done
  mounted=()
}
trap unmount_all EXIT
mount_loop() {  # FS: mounts a new FS at $w/FS, or says why not in loop_skip[FS]
  local fs=$1 image=$w/$1.img dir=$w/$1 size_mb=$((4 * mb + 512)) log=$w/$1.log
  if [ "$loop" = 0 ]; then loop_skip[$fs]="skipped: BENCH_LOOP=0"; return; fi
  if [ "$(id -u)" != 0 ]; then loop_skip[$fs]="skipped: a loop mount needs root"; return; fi
  if ! command -v "mkfs.$fs" >/dev/null; then
    loop_skip[$fs]="skipped: mkfs.$fs is missing (Debian: $([ "$fs" = xfs ] && echo xfsprogs || echo btrfs-progs))"
    return
  fi
  local options=(-q -f)
  [ "$fs" = xfs ] && options+=(-m reflink=1)
  truncate -s "${size_mb}M" "$image"
  if ! "mkfs.$fs" "${options[@]}" "$image" >"$log" 2>&1; then
    loop_skip[$fs]="skipped: mkfs.$fs failed: $(head -n 1 "$log")"
    return
  fi
  mkdir -p "$dir"
  if ! mount -o loop "$image" "$dir" >"$log" 2>&1; then
    loop_skip[$fs]="skipped: no loop mount: $(head -n 1 "$log")"
    return
  fi
  mounted+=("$dir")
}
loops=()
for fs in xfs btrfs; do
  mount_loop "$fs"
  if [ -z "${loop_skip[$fs]:-}" ]; then loops+=("$fs"); else say "bench: $fs: ${loop_skip[$fs]}"; fi
done

# ---- tmpfs --------------------------------------------------------------------------------------
# The rows on tmpfs: no disk under the writes and the syncs, so the pass's own processor time
# decides. A directory of this script's own in BENCH_TMPFS, with a copy of the list.
tmpfs_skip=
t=
if [ "$tmpfs_root" = 0 ]; then
  tmpfs_skip="skipped: BENCH_TMPFS=0"
elif [ ! -d "$tmpfs_root" ] || [ "$(stat -f -c %T "$tmpfs_root")" != tmpfs ]; then
  tmpfs_skip="skipped: $tmpfs_root is no tmpfs directory (set BENCH_TMPFS)"
elif [ "$(df -k --output=avail "$tmpfs_root" | tail -n 1)" -lt $((3 * mb * 1024 + 65536)) ]; then
  tmpfs_skip="skipped: $tmpfs_root has less than $((3 * mb)) MiB free"
else
  t=$(mktemp -d "$tmpfs_root/siftout-bench.XXXXXX")
  cp "$w/LIST.SRC" "$t/LIST.SRC"
fi
[ -n "$tmpfs_skip" ] && say "bench: tmpfs: $tmpfs_skip"
remove_tmpfs() { if [ -n "$t" ]; then rm -rf "$t"; fi; }
trap 'unmount_all; remove_tmpfs' EXIT

have_rg=0
command -v rg >/dev/null && have_rg=1
# The same expressions for rg: bytes, not UTF-8 (-i then folds a to z only, as grep in the C
# locale does, and "." takes any byte), every file searched as text.
rg_args=(--no-config --text --no-unicode --invert-match --ignore-case)
sync

# ---- one measurement ----------------------------------------------------------------------------
declare -A secs_of kib_of sum_of user_of sys_of
sum_of[resumed]=$resumed_sum
status=0

# KEY BENCH_TIMEIT-ARGUMENTS...: one timed run, its seconds and peak memory added to KEY.
timed() {
  local key=$1 line secs kib user sys
  shift
  line=$("$timeit" "$@") || die "$key: bench_timeit failed"
  read -r secs kib status user sys <<<"$line"
  secs_of[$key]+="$secs "
  user_of[$key]+="$user "
  sys_of[$key]+="$sys "
  if [ "$kib" -gt "${kib_of[$key]:-0}" ]; then kib_of[$key]=$kib; fi
}
expect_status() {  # KEY ALLOWED...
  local key=$1 s
  shift
  for s in "$@"; do [ "$status" = "$s" ] && return 0; done
  die "$key: exit status $status"
}
expect_console() {  # KEY TEXT
  grep -aqF -- "$2" "$w/CONSOLE.LOG" || die "$1: the console does not show \"$2\""
}
# Every run of a command must give the bytes of its first run (or of the run named by REF).
same_output() {  # KEY FILE [REF]
  local sum
  sum=$(cksum <"$2")
  local ref=${3:-$1}
  if [ -z "${sum_of[$ref]:-}" ]; then
    sum_of[$ref]=$sum
  elif [ "${sum_of[$ref]}" != "$sum" ]; then
    die "$1: the output differs from that of $ref"
  fi
}
# A fresh copy of SRC as TARGET (both under $w, unless a path is absolute), flushed so that
# its write-back does not fall into a timed run.
fresh_copy() {
  local from=$1 to=$2
  [[ $from == /* ]] || from=$w/$from
  [[ $to == /* ]] || to=$w/$to
  cp "$from" "$to"
  sync "$to"
}

run_baseline() {  # KEY[=REF] OUT COMMAND...: the output must be that of REF (KEY when none)
  local key=${1%%=*} ref=${1#*=} out=$2
  shift 2
  rm -f "$w/$out"
  timed "$key" -o "$w/$out" -C "$w" -- "$@"
  expect_status "$key" 0 1
  same_output "$key" "$w/$out" "$ref"
  rm -f "$w/$out"
}
run_copy() {  # KEY SCRIPT SRC: a copy made by a shell script of the source ($1) and the copy ($2)
  rm -f "$w/OUT.COPY"
  timed "$1" -C "$w" -- sh -c "$2" sh "$3" OUT.COPY
  expect_status "$1" 0
  rm -f "$w/OUT.COPY"
}
# KEY REF SCRIPT ARGS...: a shell script that leaves its result in $w/OUT.SH (its $1), which
# must be the output of REF. The file is there before, a fresh copy of the list, so that a
# script that renames over it pays for the old file as a run in place does.
run_script() { run_script_at "$w" LIST.SRC "$@"; }
# DIR SRC KEY REF SCRIPT ARGS...: the same in the directory DIR, on a copy of SRC there.
run_script_at() {
  local dir=$1 src=$2 key=$3 ref=$4 script=$5
  shift 5
  fresh_copy "$dir/$src" "$dir/OUT.SH"
  timed "$key" -C "$dir" -- sh -c "$script" sh OUT.SH "$@"
  expect_status "$key" 0
  same_output "$key" "$dir/OUT.SH" "$ref"
  rm -f "$dir/OUT.SH"
}
# KEY REF SCRIPT ARGS...: a shell script that writes a second file, $w/OUT.SYNC (its $1), and
# flushes it, as a two-file run does; the file must be the output of REF.
run_synced() {
  local key=$1 ref=$2 script=$3
  shift 3
  rm -f "$w/OUT.SYNC"
  timed "$key" -C "$w" -- sh -c "$script" sh OUT.SYNC "$@"
  expect_status "$key" 0
  same_output "$key" "$w/OUT.SYNC" "$ref"
  rm -f "$w/OUT.SYNC"
}
run_flag() {  # KEY PATTERN [OUT]: flag mode into a second file (OUT.FLAG, or another)
  local out=${3:-$w/OUT.FLAG}
  rm -f "$w/OUT.FLAG"
  timed "$1" -o "$w/CONSOLE.LOG" -C "$w" -- "$w/prog-sample/siftout" LIST.SRC "$out" "$2"
  expect_status "$1" 0
  expect_console "$1" "The cleaning up of the file is done !"
  [ "$out" = /dev/null ] || same_output "$1" "$out" flag1
  rm -f "$w/OUT.FLAG"
}
# KEY PROGRAM TARGET SRC [-t] [--ref KEY] [--in DIR] [--threads N]: a full configuration-mode
# pass (/S) on a fresh copy of SRC, with the console on a terminal (-t) or into a file, in the
# current directory $w or $w/DIR (or DIR, where it is absolute), with SIFTOUT_THREADS=N where
# given; its result must be that of the first run of KEY.
run_in_place() {
  local key=$1 prog=$2 target=$3 src=$4 tty=0 ref=$1 sub=. threads=()
  shift 4
  while [ $# -gt 0 ]; do
    case $1 in
      -t) tty=1 ;;
      --ref) ref=$2; shift ;;
      --in) sub=$2; shift ;;
      --threads) threads=(env "SIFTOUT_THREADS=$2"); shift ;;
    esac
    shift
  done
  local dir=$w/$sub
  [[ $sub == /* ]] && dir=$sub
  fresh_copy "$src" "$dir/$target"
  if [ "$tty" = 1 ]; then
    timed "$key" -t -C "$dir" -- "${threads[@]}" "$w/prog-$prog/siftout" /S
  else
    timed "$key" -o "$w/CONSOLE.LOG" -C "$dir" -- "${threads[@]}" "$w/prog-$prog/siftout" /S
    expect_console "$key" "The cleaning up of the file is done !"
  fi
  expect_status "$key" 0
  same_output "$key" "$dir/$target" "$ref"
  rm -f "$dir/$target"
}
# KEY PROGRAM HEAD TARGET APPENDIX DIR: a configuration-mode run that finds the memo of the
# clean head HEAD, in the current directory $w/DIR, whose TARGET it leaves. The memo vouches for
# the file it was written for, so the head is cleaned in place first (not timed), then the
# appendix added.
resume_run() {
  local key=$1 prog=$2 head=$3 target=$4 appendix=$5 sub=$6
  local dir=$w/$sub
  fresh_copy "$head" "$sub/$target"
  (cd "$dir" && "$w/prog-$prog/siftout" /S >"$w/CONSOLE.LOG") || die "$key: the run that leaves the memo failed"
  cat "$w/$appendix" >>"$dir/$target"
  sync "$dir/$target"
  timed "$key" -o "$w/CONSOLE.LOG" -C "$dir" -- "$w/prog-$prog/siftout"
  expect_status "$key" 0
  expect_console "$key" "Fast copy of"
  expect_console "$key" "more lines"
  expect_console "$key" "The cleaning up of the file is done !"
}
# KEY APPENDIX [DIR]: the resumed run on the list of the other rows.
run_resumed() { resume_run "$1" resume RESUME.HEAD RESUME.TXT "$2" "${3:-.}"; }
# KEY: the dry run of the sample table, its console (the lines it would drop) into /dev/null.
run_dry() {
  fresh_copy LIST.SRC SAMPLE.TXT
  timed "$1" -C "$w" -- "$w/prog-sample/siftout" --dry-run /S
  expect_status "$1" 0
  cmp -s "$w/LIST.SRC" "$w/SAMPLE.TXT" || die "$1: the dry run changed the list"
  rm -f "$w/SAMPLE.TXT"
}
# KEY: the same on the huge list, whose head the memo's 32-bit field cannot hold.
run_huge_resumed() {
  resume_run "$1" huge HUGE.HEAD HUGE.TXT APPEND.MIXED .
  rm -f "$w/HUGE.TXT"
}

# The durable replacement of a list by a copy of itself, and by what grep keeps of it: written,
# flushed, renamed over the list, the directory flushed, as a run in place does.
# shellcheck disable=SC2016 # the scripts expand their own arguments
floor_script='cp "$1" "$1.new" && sync "$1.new" && mv "$1.new" "$1" && sync .'
# shellcheck disable=SC2016
grep_script='LC_ALL=C grep -v -i -E -e "$2" "$1" >"$1.new"; [ $? -le 1 ] && sync "$1.new" &&
  mv "$1.new" "$1" && sync .'
# What grep keeps of the list, into a second file, flushed.
# shellcheck disable=SC2016
grepsync_script='LC_ALL=C grep -v -i -E -e "$2" LIST.SRC >"$1"; [ $? -le 1 ] && sync "$1"'
# What rg keeps of the list, flushed.
# shellcheck disable=SC2016
rg_script='out=$1; shift; rg "$@" LIST.SRC >"$out"; [ $? -le 1 ] && sync "$out"'

# ---- the rounds ---------------------------------------------------------------------------------
cat "$w"/*.SRC >/dev/null  # the page cache holds every list: all runs are warm
for ((round = 1; round <= runs; round++)); do
  say "bench: round $round of $runs"
  run_baseline cat OUT.CAT cat LIST.SRC
  # shellcheck disable=SC2016 # the scripts expand their own arguments
  run_copy catsync 'cat "$1" >"$2" && sync "$2"' LIST.SRC
  run_script floor cat "$floor_script"
  run_baseline grep1 OUT.GREP env LC_ALL=C grep -v -i -E "$re1" LIST.SRC
  run_synced grepsync1 grep1 "$grepsync_script" "$re1"
  run_flag flag1 '*SYSOP*'
  run_flag null1 '*SYSOP*' /dev/null
  run_baseline wcl OUT.WC wc -l LIST.SRC
  run_dry dry4
  run_baseline grepc1 OUT.COUNT env LC_ALL=C grep -c -v -i -E "$re1" LIST.SRC
  run_baseline grep4 OUT.GREP env LC_ALL=C grep -v -i -E "$re4" LIST.SRC
  run_script grepdur4 grep4 "$grep_script" "$re4"
  run_in_place sift4 sample SAMPLE.TXT LIST.SRC
  run_baseline grep49 OUT.GREP env LC_ALL=C grep -v -i -E "$re49" LIST.SRC
  run_script grepdur49 grep49 "$grep_script" "$re49"
  run_in_place sift49 mix49 MIX49.TXT LIST.SRC
  if [ "$have_rg" = 1 ]; then
    run_baseline rg1=grep1 OUT.RG rg "${rg_args[@]}" -e "$re1" LIST.SRC
    run_script rgsync1 grep1 "$rg_script" "${rg_args[@]}" -e "$re1"
    run_baseline rgc1=grepc1 OUT.COUNT rg "${rg_args[@]}" --count -e "$re1" LIST.SRC
    run_script rgsync4 grep4 "$rg_script" "${rg_args[@]}" -e "$re4"
    run_script rgsync49 grep49 "$rg_script" "${rg_args[@]}" -e "$re49"
  fi
  # shellcheck disable=SC2016
  run_copy cp 'cp "$1" "$2"' RESUME.B.SRC
  # shellcheck disable=SC2016
  run_copy cpsync 'cp "$1" "$2" && sync "$2"' RESUME.B.SRC
  run_in_place full3 resume RESUME.TXT RESUME.B.SRC
  run_resumed resumeA APPEND.CLEAN
  cmp -s "$w/RESUME.TXT" "$w/RESUME.A.SRC" || die "resumeA: a line was dropped that no pattern takes"
  run_resumed resumeB APPEND.MIXED
  grep -aqE 'Deleted lines : [1-9]' "$w/CONSOLE.LOG" || die "resumeB: no appended line was dropped"
  same_output resumeB "$w/RESUME.TXT" resumed
  for fs in "${loops[@]}"; do
    run_in_place "full_$fs" resume RESUME.TXT RESUME.B.SRC --in "$fs" --ref full3
    run_resumed "resume_$fs" APPEND.MIXED "$fs"
    same_output "resume_$fs" "$w/$fs/RESUME.TXT" resumed
  done
  run_in_place patho patho PATHO.TXT PATHO.SRC
  run_in_place manystar manystar MANYSTAR.TXT LIST.SRC
  run_in_place fullwidth fullwidth FULLWIDTH.TXT LIST.SRC
  run_in_place tty sample SAMPLE.TXT LIST.SRC -t --ref sift4
  run_in_place small small SMALL.TXT SMALL.SRC
  run_in_place longdrop longdrop LONGDROP.TXT LONGDROP.SRC
  run_in_place longkeep longkeep LONGKEEP.TXT LONGKEEP.SRC
  # The thread counts, each table in place on tmpfs: one thread, the program's choice, four.
  if [ -n "$t" ]; then
    run_script_at "$t" LIST.SRC tfloor cat "$floor_script"
    for set in sample:SAMPLE.TXT:sift4 mix49:MIX49.TXT:sift49 fullwidth:FULLWIDTH.TXT:fullwidth; do
      IFS=: read -r prog target ref <<<"$set"
      run_in_place "t1_$prog" "$prog" "$target" "$t/LIST.SRC" --in "$t" --threads 1 --ref "$ref"
      run_in_place "tauto_$prog" "$prog" "$target" "$t/LIST.SRC" --in "$t" --ref "$ref"
      run_in_place "t4_$prog" "$prog" "$target" "$t/LIST.SRC" --in "$t" --threads 4 --ref "$ref"
    done
  fi
  if [ "$huge" = 1 ]; then
    run_in_place huge huge HUGE.TXT HUGE.SRC
    run_huge_resumed hugeresume
    run_copy cphuge 'cp "$1" "$2" && sync "$2"' HUGE.R.SRC
    run_script_at "$w" HUGE.SRC floorhuge floorhuge "$floor_script"
  fi
done
for fs in "${loops[@]}"; do rm -f "$w/$fs/RESUME.TXT"; done

# ---- the table ----------------------------------------------------------------------------------
median() {
  tr ' ' '\n' <<<"${secs_of[$1]}" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.4f", v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "inf" }'; }

median_of() {  # ARRAY KEY: the median of the samples of KEY in secs_of, user_of or sys_of
  local -n samples=$1
  tr ' ' '\n' <<<"${samples[$2]:-}" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) printf "-"; else if (NR % 2) printf "%.4f", v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
cpu() {  # KEY: the median processor time of its runs, "user+system" in seconds
  printf '%.2f+%.2f' "$(median_of user_of "$1")" "$(median_of sys_of "$1")"
}

# Each row: what is measured, its median and its processor time (user + system), what it is
# measured against with the same two, the ratio of the medians, the target and whether it is met.
row_format='%-3s %-40s %10s %9s  %-32s %10s %9s %7s  %-7s %s\n'
row() {  # NUMBER WHAT VALUE CPU AGAINST VALUE CPU RATIO TARGET
  local met=-
  if [ "$9" != - ]; then
    met=$(awk -v r="$8" -v t="${9#<= }" 'BEGIN { print (r <= t) ? "yes" : "NO" }')
  fi
  # shellcheck disable=SC2059
  printf "$row_format" "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" "$met"
}
cmp_row() {  # NUMBER WHAT KEY AGAINST KEY TARGET
  local a b
  a=$(median "$3")
  b=$(median "$5")
  row "$1" "$2" "$a s" "$(cpu "$3")" "$4" "$b s" "$(cpu "$5")" "$(ratio "$a" "$b")" "$6"
}
mem_row() {  # NUMBER WHAT KIB AGAINST KIB TARGET: peak memory
  row "$1" "$2" "$3 KiB" - "$4" "$5 KiB" - "$(ratio "$3" "$5")" "$6"
}
skip_row() {  # NUMBER WHAT WHY
  # shellcheck disable=SC2059
  printf "$row_format" "$1" "$2" - - "$3" - - - - -
}

lines=$(wc -l <"$w/LIST.SRC")
appended=$(wc -l <"$w/APPEND.MIXED")
kib_big=${kib_of[sift4]}
kib_small=${kib_of[small]}
kib_most=0
for key in flag1 null1 dry4 sift4 sift49 full3 resumeA resumeB patho manystar fullwidth tty small \
  longdrop longkeep huge hugeresume full_xfs resume_xfs full_btrfs resume_btrfs \
  t1_sample tauto_sample t4_sample t1_mix49 tauto_mix49 t4_mix49 t1_fullwidth tauto_fullwidth \
  t4_fullwidth; do
  if [ "${kib_of[$key]:-0}" -gt "$kib_most" ]; then kib_most=${kib_of[$key]} most=$key; fi
done
{
  echo "SIFTOUT benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'): list of $mb MiB ($lines lines), $append_kb KiB appended" \
    "($appended lines), median of $runs runs, warm page cache"
  echo "host: $(nproc) cores, $(uname -sr), work files on $(stat -f -c %T "$w"), $(grep --version | head -n 1)," \
    "$([ "$have_rg" = 1 ] && rg --version | sed -n 1p || echo "no rg")"
  echo "program: $program"
  echo
  # shellcheck disable=SC2059
  printf "$row_format" "#" "measured" "median" "user+sys" "against" "median" "user+sys" "ratio" \
    "target" "met"
  # A two-file run syncs its output: it is measured against peers that sync theirs.
  cmp_row 1 "flag mode, 1 pattern, into a 2nd file" flag1 "grep -v -i -E 1, sync of its output" grepsync1 "<= 0.6"
  cmp_row 1 "flag mode, 1 pattern, into a 2nd file" flag1 "cat, then sync of the copy" catsync "<= 2.0"
  cmp_row 1 "flag mode, 1 pattern, into a 2nd file" flag1 "grep -v -i -E, 1 expression" grep1 -
  cmp_row 1 "full pass in place, 4 patterns (/S)" sift4 "grep -v -i -E, 4 alternations" grep4 "<= 0.6"
  cmp_row 1 "full pass in place, 4 patterns (/S)" sift4 "cat" cat "<= 2.0"
  cmp_row 1 "full pass in place, 4 patterns (/S)" sift4 "cat, then sync of the copy" catsync -
  cmp_row 2 "full pass in place, 49 patterns (/S)" sift49 "grep -v -i -E, 49 alternations" grep49 "<= 0.6"
  cmp_row 2 "full pass in place, 49 patterns (/S)" sift49 "cat" cat "<= 2.0"
  cmp_row 2 "full pass in place, 49 patterns (/S)" sift49 "cat, then sync of the copy" catsync -
  cmp_row 2 "full pass in place, 49 patterns (/S)" sift49 "full pass in place, 4 patterns" sift4 -
  cmp_row 3a "resumed, no appended line matches" resumeA "full pass in place, same list" full3 "<= 0.05"
  cmp_row 3b "resumed, some appended lines match" resumeB "cp of the list" cp "<= 1.0"
  cmp_row 3b "resumed, some appended lines match" resumeB "cp, then sync of the copy" cpsync "<= 1.1"
  cmp_row 3b "resumed, some appended lines match" resumeB "full pass in place, same list" full3 -
  cmp_row 4 "pathological set on repeated bytes" patho "full pass in place, 4 patterns" sift4 "<= 5.0"
  cmp_row 4 "49 many-star patterns on the list" manystar "full pass in place, 4 patterns" sift4 "<= 5.0"
  cmp_row 4 "49 patterns of 38 fixed tokens" fullwidth "full pass in place, 4 patterns" sift4 "<= 5.0"
  mem_row 5 "peak memory, full pass on $mb MiB" "$kib_big" "the same on $small_mb MiB" "$kib_small" "<= 1.10"
  mem_row 5 "peak memory, highest run ($most)" "$kib_most" "8 MiB" 8192 "<= 1.0"
  mem_row 5 "peak memory, a $line_mb MiB line dropped" "${kib_of[longdrop]}" "a list of $small_mb MiB" \
    "$kib_small" "<= 1.10"
  mem_row 5 "peak memory, a $line_mb MiB line kept" "${kib_of[longkeep]}" "a list of $small_mb MiB" \
    "$kib_small" "<= 1.10"
  cmp_row 6 "full pass, console on a terminal" tty "the same, console into a file" sift4 "<= 1.10"
  cmp_row 7 "full pass in place, 4 patterns (/S)" sift4 "cp, sync, mv of the list" floor "<= 1.3"
  cmp_row 7 "full pass in place, 49 patterns (/S)" sift49 "cp, sync, mv of the list" floor "<= 1.5"
  cmp_row 8 "full pass in place, 4 patterns (/S)" sift4 "grep -v -i -E 4, sync, mv" grepdur4 "<= 0.5"
  cmp_row 8 "full pass in place, 49 patterns (/S)" sift49 "grep -v -i -E 49, sync, mv" grepdur49 "<= 0.5"
  if [ "$have_rg" = 1 ]; then
    cmp_row 9 "flag mode, 1 pattern, into a 2nd file" flag1 "rg -v -i 1, sync of its output" rgsync1 "<= 0.5"
    cmp_row 9 "flag mode, 1 pattern, into a 2nd file" flag1 "rg -v -i, 1 expression" rg1 -
    cmp_row 9 "full pass in place, 4 patterns (/S)" sift4 "rg -v -i 4, sync of its output" rgsync4 "<= 0.5"
    cmp_row 9 "full pass in place, 49 patterns (/S)" sift49 "rg -v -i 49, sync of its output" rgsync49 "<= 0.5"
  else
    skip_row 9 "against rg -v -i" "skipped: rg is missing (Debian: ripgrep)"
  fi
  cmp_row 10 "match only, 1 pattern, onto /dev/null" null1 "grep -c -v -i -E, 1 expression" grepc1 -
  if [ "$have_rg" = 1 ]; then
    cmp_row 10 "match only, 1 pattern, onto /dev/null" null1 "rg -c -v -i, 1 expression" rgc1 -
  fi
  cmp_row 10 "match only, 1 pattern, onto /dev/null" null1 "flag mode, into a 2nd file" flag1 -
  for fs in xfs btrfs; do
    if [ -n "${loop_skip[$fs]:-}" ]; then
      skip_row 11 "resumed, appended lines match, $fs" "${loop_skip[$fs]}"
      continue
    fi
    target=-
    [ "$fs" = xfs ] && target="<= 0.05"
    cmp_row 11 "resumed, appended lines match, $fs" "resume_$fs" "full pass in place, same $fs" \
      "full_$fs" "$target"
    cmp_row 11 "resumed, appended lines match, $fs" "resume_$fs" "the same on ext4" resumeB -
  done
  mem_row 12 "peak memory, highest run ($most)" "$kib_most" "16 MiB" 16384 "<= 1.0"
  if [ "$huge" = 1 ]; then
    mem_row 12 "peak memory, full pass on $huge_mb MiB" "${kib_of[huge]}" "the same on $small_mb MiB" \
      "$kib_small" "<= 1.10"
    # 11 times for 2048 MiB against 200 MiB: 1.074 times the time per byte.
    cmp_row 13 "full pass in place on $huge_mb MiB" huge "the same on $mb MiB" sift4 \
      "<= $(awk -v h="$huge_mb" -v m="$mb" 'BEGIN { printf "%.2f", 11 * (h / m) / (2048 / 200) }')"
    cmp_row 14 "resumed on $huge_mb MiB, appended lines match" hugeresume "cp + sync of that list" \
      cphuge -
    cmp_row 14 "resumed on $huge_mb MiB, appended lines match" hugeresume "full pass, same list" \
      huge "<= 0.5"
    cmp_row 15 "full pass in place on $huge_mb MiB" huge "cp, sync, mv of that list" floorhuge "<= 1.0"
  else
    skip_row 12 "peak memory, full pass on $huge_mb MiB" "skipped: set BENCH_HUGE=1"
    skip_row 13 "full pass in place on $huge_mb MiB" "skipped: set BENCH_HUGE=1"
    skip_row 14 "resumed on $huge_mb MiB" "skipped: set BENCH_HUGE=1"
    skip_row 15 "full pass in place on $huge_mb MiB" "skipped: set BENCH_HUGE=1"
  fi
  # The line loop against reading the list and counting its lines.
  cmp_row 16 "match only, 1 pattern, onto /dev/null" null1 "wc -l of the list" wcl "<= 1.5"
  cmp_row 16 "dry run, 4 patterns, onto /dev/null" dry4 "wc -l of the list" wcl "<= 2.0"
  if [ -n "$t" ]; then
    cmp_row 17 "in place on tmpfs, 4 patterns" tauto_sample "cp, sync, mv of the list, tmpfs" tfloor \
      "<= 1.3"
    cmp_row 17 "in place on tmpfs, 49 patterns" tauto_mix49 "cp, sync, mv of the list, tmpfs" tfloor \
      "<= 1.5"
    for set in sample:4 mix49:49 fullwidth:49x38; do
      IFS=: read -r prog what <<<"$set"
      cmp_row 18 "tmpfs, $what patterns, threads as chosen" "tauto_$prog" "the same, 1 thread" \
        "t1_$prog" "<= 1.02"
      target="<= 1.02"
      # Four threads must share out the costliest table: 2.5 times as fast at least.
      [ "$prog" = fullwidth ] && target="<= 0.40"
      cmp_row 18 "tmpfs, $what patterns, 4 threads" "t4_$prog" "the same, 1 thread" "t1_$prog" "$target"
    done
  else
    skip_row 17 "in place on tmpfs" "$tmpfs_skip"
    skip_row 18 "threads against one thread, tmpfs" "$tmpfs_skip"
  fi
} >"$build/bench-table.txt"

# Every sample, for a closer look.
for key in "${!secs_of[@]}"; do
  printf '%s\t%s\t%s\t%s\t%s\n' "$key" "${kib_of[$key]}" "${secs_of[$key]}" "${user_of[$key]}" "${sys_of[$key]}"
done |
  sort >"$build/bench-samples.tsv"

cat "$build/bench-table.txt"
missed=$(awk '$NF == "NO"' "$build/bench-table.txt" | wc -l)
unmount_all
remove_tmpfs
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  say "bench: the work files stay in $w"
else
  rm -rf "$w"
fi
if [ "${BENCH_STRICT:-0}" = 1 ] && [ "$missed" -gt 0 ]; then
  say "bench: $missed targets missed"
  exit 3
fi
