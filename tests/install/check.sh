#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what an operator gets from it: the
# program, the manual page where man finds it and rendering without warnings, systemd units
# that systemd accepts, and a crontab line that cron can read and that works as written when
# its directories are laid out as the examples say.
#
# Usage: check.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: check.sh BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C TZ=UTC0

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
skip() { echo "skipped: $*"; }

prefix=$tmp/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install $build --prefix $prefix"
  exit 1
fi
doc=$prefix/share/doc/siftout
page=$prefix/share/man/man1/siftout.1
program=$prefix/bin/siftout

# --- The installed tree.
for f in bin/siftout share/man/man1/siftout.1 share/doc/siftout/README.md \
         share/doc/siftout/SIFTOUT.CFG share/doc/siftout/DOWNLOAD.TXT \
         share/doc/siftout/siftout.crontab share/doc/siftout/siftout.service \
         share/doc/siftout/siftout.timer; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$program" ] || fail "bin/siftout is not executable"
ok "installed tree"

# --- The manual page.
for section in NAME SYNOPSIS DESCRIPTION "START FLAG" PATTERNS "CONFIGURATION FILE" \
               "MEMO FILE" "EXIT STATUS" FILES "ON POSIX SYSTEMS" EXAMPLES; do
  grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || fail "manual page has no section $section"
done
if command -v man >/dev/null; then
  found=$(MANPATH=$prefix/share/man man -w siftout 2>&1)
  [ "$found" = "$page" ] || fail "man -w siftout gives '$found', not $page"
fi
rendered=0
if command -v groff >/dev/null; then
  if out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) && [ -z "$out" ]; then
    ok "groff renders the manual page without warnings"
  else
    fail "groff on the manual page: $out"
  fi
  rendered=1
fi
if command -v mandoc >/dev/null; then
  if out=$(mandoc -Tlint -W warning "$page" 2>&1) && [ -z "$out" ]; then
    ok "mandoc -Tlint finds nothing to warn about"
  else
    fail "mandoc on the manual page: $out"
  fi
  rendered=1
fi
[ "$rendered" = 1 ] || skip "neither groff nor mandoc is installed: the manual page was not rendered"

# --- The systemd units. Where the scheduled program lives and where it runs.
unit_value() { sed -n "s/^$1=//p" "$2" | tail -n 1; }
exec_start=$(unit_value ExecStart "$doc/siftout.service")
work_dir=$(unit_value WorkingDirectory "$doc/siftout.service")
prog_dir=$(dirname "$exec_start")
[ -n "$exec_start" ] && [ -n "$work_dir" ] || fail "siftout.service needs ExecStart and WorkingDirectory"
# Under ProtectSystem=strict only these stay writable: the list's directory for SIFT$OUT.TMP and
# the program directory for SIFTOUT.IDX.
rw_paths=" $(unit_value ReadWritePaths "$doc/siftout.service") "
for d in "$work_dir" "$prog_dir"; do
  case "$rw_paths" in *" $d "*) ;; *) fail "siftout.service: $d is not among ReadWritePaths" ;; esac
done
if command -v systemd-analyze >/dev/null; then
  # verify wants ExecStart to exist: the units are checked with the installed program there.
  mkdir "$tmp/units"
  sed "s|^ExecStart=$exec_start|ExecStart=$program|" "$doc/siftout.service" >"$tmp/units/siftout.service"
  cp "$doc/siftout.timer" "$tmp/units/siftout.timer"
  man_opt=()
  command -v man >/dev/null || man_opt=(--man=no)
  out=$(cd "$tmp/units" && MANPATH=$prefix/share/man \
        systemd-analyze verify "${man_opt[@]}" ./siftout.service ./siftout.timer 2>&1)
  status=$?
  # Only what concerns these two units counts; the host's own units are not under test.
  own=$(printf '%s\n' "$out" | grep 'siftout\.' || true)
  if [ "$status" = 0 ] && [ -z "$own" ]; then
    ok "systemd-analyze verify accepts siftout.service and siftout.timer"
  else
    fail "systemd-analyze verify (status $status): $out"
  fi
else
  skip "systemd-analyze is not installed: the unit files were not verified"
fi

# --- The crontab line: five time fields and a command.
valid_field() {  # field, lowest, highest, names
  local item base step lo hi
  [ -n "$1" ] || return 1
  IFS=, read -r -a items <<<"$1"
  for item in "${items[@]}"; do
    base=${item%%/*}
    if [ "$base" != "$item" ]; then
      step=${item#*/}
      [[ $step =~ ^[0-9]+$ ]] && [ "$step" -ge 1 ] || return 1
    fi
    [ "$base" = "*" ] && continue
    if [ -n "$4" ] && [[ ${base,,} =~ ^($4)$ ]]; then continue; fi
    [[ $base =~ ^([0-9]+)(-([0-9]+))?$ ]] || return 1
    lo=${BASH_REMATCH[1]}
    hi=${BASH_REMATCH[3]:-$lo}
    [ "$lo" -ge "$2" ] && [ "$hi" -le "$3" ] && [ "$lo" -le "$hi" ] || return 1
  done
}
mapfile -t jobs < <(grep -Ev '^[[:space:]]*(#|$)|^[A-Za-z_][A-Za-z0-9_]*=' "$doc/siftout.crontab")
if [ "${#jobs[@]}" != 1 ]; then
  fail "siftout.crontab should hold one job line, not ${#jobs[@]}"
else
  read -r minute hour mday month wday command <<<"${jobs[0]}"
  months="jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec"
  days="sun|mon|tue|wed|thu|fri|sat"
  valid_field "$minute" 0 59 "" || fail "crontab minute field: '$minute'"
  valid_field "$hour" 0 23 "" || fail "crontab hour field: '$hour'"
  valid_field "$mday" 1 31 "" || fail "crontab day-of-month field: '$mday'"
  valid_field "$month" 1 12 "$months" || fail "crontab month field: '$month'"
  valid_field "$wday" 0 7 "$days" || fail "crontab day-of-week field: '$wday'"
  [ -n "${command:-}" ] || fail "crontab line has no command"
  # cron turns an unescaped % into a newline: the command would be cut there.
  [[ ${command:-} =~ (^|[^\\])% ]] && fail "crontab command holds an unescaped %"
  # Both recipes schedule the same copy of the program, started in the same directory.
  case "${command:-}" in
    *"cd $work_dir &&"*"$exec_start"*) ok "crontab line parses and matches siftout.service" ;;
    *) fail "crontab command does not run $exec_start from $work_dir: $command" ;;
  esac

  # The line at work: the program copied into a directory of its own with the sample
  # configuration beside it, the sample list in the directory the line changes to.
  mkdir -p "$tmp/run/prog" "$tmp/run/list"
  cp "$program" "$doc/SIFTOUT.CFG" "$tmp/run/prog/"
  cp "$doc/DOWNLOAD.TXT" "$tmp/run/list/"
  job=${command//$prog_dir/$tmp/run/prog}
  job=${job//$work_dir/$tmp/run/list}
  log=$(printf '%s\n' "$job" | sed -n 's/.*> *\([^ ]*\) .*/\1/p')
  sh -c "$job" </dev/null
  status=$?
  list=$tmp/run/list/DOWNLOAD.TXT
  if [ "$status" != 0 ]; then
    fail "the crontab command ended with status $status: $(cat "$log" 2>/dev/null)"
  elif grep -qi 'sysop' "$list" || ! grep -q 'TETRIS.ZIP' "$list"; then
    fail "the crontab command did not clean the list as SIFTOUT.CFG says"
  elif [ "$(stat -c %s "$tmp/run/prog/SIFTOUT.IDX" 2>/dev/null)" != 516 ]; then
    fail "the crontab command left no memo beside the program copy"
  else
    sh -c "$job" </dev/null
    status=$?
    if [ "$status" = 255 ] && grep -q 'Nothing to do !' "$log"; then
      ok "the crontab command cleans the list, and the next run finds nothing to do"
    else
      fail "a second run of the crontab command (status $status): $(cat "$log")"
    fi
  fi
fi

# --- A symbolic link to the program keeps the companion files beside the program file.
mkdir -p "$tmp/link/bin" "$tmp/link/list"
ln -s "$tmp/run/prog/siftout" "$tmp/link/bin/siftout"
printf '%s\r\n' 'x' > "$tmp/link/bin/SIFTOUT.CFG"
(cd "$tmp/link/list" && "$tmp/link/bin/siftout" /S </dev/null >"$tmp/link/out" 2>&1)
if grep -q "Unable to open file DOWNLOAD.TXT" "$tmp/link/out"; then
  ok "a symbolic link to the program reads SIFTOUT.CFG beside the file it points to"
else
  fail "a run through a symbolic link: $(tr -d '\r' <"$tmp/link/out")"
fi

if [ "$failures" != 0 ]; then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "install checks passed"
