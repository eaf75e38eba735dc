#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what an operator gets from it: the
# program, the manual page where man finds it and rendering without warnings, and the
# scheduling recipes of the examples, each run as written with its paths moved under the
# temporary directory: the systemd units (accepted by systemd-analyze and rated by its security
# check, their command run with their environment, as their user and, as far as this machine
# lets a test build it, in their sandbox, in a state directory prepared as systemd prepares
# it), the crontab line (run with cron's bare environment) and the logrotate snippet. From a
# build without sanitizers it also builds the Debian package twice, in build directories of its
# own, and checks that the two are the same bytes, what they install, and what lintian says.
#
# Usage: check.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: check.sh BUILD_DIR}
tmp=$(mktemp -d)
trap 'umount "$tmp/full-tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
chmod 755 "$tmp"  # the recipes' user must reach what lies below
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
page=$prefix/share/man/man1/siftout.1.gz
program=$prefix/bin/siftout
helper=$prefix/libexec/siftout/siftout-scheduled

# --- The installed tree.
units=$prefix/lib/systemd/system
snippet=$prefix/etc/logrotate.d/siftout
for f in bin/siftout libexec/siftout/siftout-scheduled share/man/man1/siftout.1.gz \
         share/doc/siftout/README.md.gz share/doc/siftout/copyright share/doc/siftout/changelog.gz \
         share/doc/siftout/SIFTOUT.CFG share/doc/siftout/DOWNLOAD.TXT \
         share/doc/siftout/siftout.crontab share/lintian/overrides/siftout \
         "lib/systemd/system/siftout@.service" "lib/systemd/system/siftout@.timer" \
         etc/logrotate.d/siftout; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$program" ] || fail "bin/siftout is not executable"
[ -x "$helper" ] || fail "libexec/siftout/siftout-scheduled is not executable"
ok "installed tree"

# --- The manual page.
zcat "$page" >"$tmp/siftout.1" || fail "the manual page is no gzip file"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "START FLAG" PATTERNS "CONFIGURATION FILE" \
               "MEMO FILE" "EXIT STATUS" ENVIRONMENT FILES "ON POSIX SYSTEMS" DIAGNOSTICS \
               LIMITS EXAMPLES AUTHORS COPYRIGHT; do
  grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$tmp/siftout.1" ||
    fail "manual page has no section $section"
done
if command -v man >/dev/null; then
  found=$(MANPATH=$prefix/share/man man -w siftout 2>&1)
  [ "$found" = "$page" ] || fail "man -w siftout gives '$found', not $page"
fi
rendered=0
if command -v groff >/dev/null; then
  if out=$(groff -man -Tutf8 -ww -z "$tmp/siftout.1" 2>&1) && [ -z "$out" ]; then
    ok "groff renders the manual page without warnings"
  else
    fail "groff on the manual page: $out"
  fi
  rendered=1
fi
if command -v mandoc >/dev/null; then
  if out=$(mandoc -Tlint -W warning "$tmp/siftout.1" 2>&1) && [ -z "$out" ]; then
    ok "mandoc -Tlint finds nothing to warn about"
  else
    fail "mandoc on the manual page: $out"
  fi
  rendered=1
fi
if command -v man >/dev/null && command -v groff >/dev/null; then
  # The check a Debian package gets (lintian runs man so).
  if out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
             "$page" 2>&1 >/dev/null) && [ -z "$out" ]; then
    ok "man --warnings finds nothing to warn about"
  else
    fail "man --warnings on the manual page: $out"
  fi
fi
[ "$rendered" = 1 ] || skip "neither groff nor mandoc is installed: the manual page was not rendered"


# --- Who runs the recipes. As root the runs take the unit's user, as systemd and cron would;
# a stand-in number serves when this machine has no such user. Otherwise they run as the user
# of this script.
unit=$units/siftout@.service
unit_value() { sed -n "s/^$1=//p" "$2" | tail -n 1; }
unit_user=$(unit_value User "$unit")
[ -n "$unit_user" ] || fail "siftout@.service names no User="
as_user=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  uid=$(id -u "$unit_user" 2>/dev/null) || uid=64999
  gid=$(id -g "$unit_user" 2>/dev/null) || gid=64999
  as_user=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups --)
  echo "recipes run as uid $uid (the unit's user $unit_user, or a stand-in)"
else
  uid=$(id -u)
  gid=$(id -g)
  skip "not root: the recipes run as this user, not as $unit_user"
fi
# A list of the board, owned by the user, with lines that the sample configuration removes.
make_list() {  # directory
  mkdir -p "$1"
  cp "$doc/DOWNLOAD.TXT" "$1/DOWNLOAD.TXT"
  chown -R "$uid:$gid" "$1"
}
cleaned_as_configured() {  # list
  ! grep -qi 'sysop' "$1" && grep -q 'TETRIS.ZIP' "$1"
}
# The sample configuration as the README has root put it in place: naming the list.
place_config() {  # configuration directory, list
  mkdir -p "$1"
  sed "s|^DOWNLOAD.TXT|$2|" "$doc/SIFTOUT.CFG" >"$1/SIFTOUT.CFG"
}

# --- The systemd units: what they say, what systemd-analyze says of them, and their command.
instance=download
exec_start=$(unit_value ExecStart "$unit")
work_dir=$(unit_value WorkingDirectory "$unit")
state_dir=$(unit_value StateDirectory "$unit")
environment=$(sed -n 's/^Environment=//p' "$unit" | tr '\n' ' ')
[ "$exec_start" = /usr/libexec/siftout/siftout-scheduled ] ||
  fail "siftout@.service should start the installed helper, not '$exec_start'"
case " $environment " in
  *" SIFTOUT_HOME=%S/$state_dir "*) ;;
  *) fail "siftout@.service: SIFTOUT_HOME is not its state directory %S/$state_dir" ;;
esac
for variable in LANG LC_ALL; do
  case " $environment " in
    *" $variable=C.UTF-8 "*) ;;
    *) fail "siftout@.service does not set $variable=C.UTF-8 for the journal" ;;
  esac
done
# A run that waits for a lock that another program keeps must not hold the unit for ever.
[ -n "$(unit_value TimeoutStartSec "$unit")" ] ||
  fail "siftout@.service sets no TimeoutStartSec=: a held lock would keep it activating"
# Under ProtectSystem=strict the state directory is writable; the list's directory must be
# named, for SIFT$OUT.TMP.
case " $(unit_value ReadWritePaths "$unit") " in
  *" $work_dir "*) ;;
  *) fail "siftout@.service: $work_dir is not among ReadWritePaths" ;;
esac
if command -v systemd-analyze >/dev/null; then
  # verify wants ExecStart to exist: the units are checked with the installed helper there.
  mkdir "$tmp/units"
  sed "s|^ExecStart=$exec_start|ExecStart=$helper|" "$unit" >"$tmp/units/siftout@.service"
  cp "$units/siftout@.timer" "$tmp/units/siftout@.timer"
  man_opt=()
  command -v man >/dev/null || man_opt=(--man=no)
  out=$(cd "$tmp/units" && MANPATH=$prefix/share/man systemd-analyze verify "${man_opt[@]}" \
        "./siftout@$instance.service" "./siftout@$instance.timer" 2>&1)
  status=$?
  # Only what concerns these two units counts; the host's own units are not under test.
  own=$(printf '%s\n' "$out" | grep 'siftout' || true)
  if [ "$status" = 0 ] && [ -z "$own" ]; then
    ok "systemd-analyze verify accepts siftout@$instance.service and siftout@$instance.timer"
  else
    fail "systemd-analyze verify (status $status): $out"
  fi
  # The service's exposure as systemd rates it, from 0 (safe) to 10 (exposed); a file job with
  # the sandbox of the unit stays at 2.0 or below.
  out=$(cd "$tmp/units" && systemd-analyze security --offline=true --no-pager \
        "./siftout@$instance.service" 2>&1)
  score=$(printf '%s\n' "$out" | sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
  if [ -z "$score" ]; then
    fail "systemd-analyze security gives no exposure level: $out"
  elif awk -v score="$score" 'BEGIN { exit !(score <= 2.0) }'; then
    ok "systemd-analyze security rates siftout@$instance.service $score (2.0 or below)"
  else
    fail "systemd-analyze security rates siftout@$instance.service $score, above 2.0: $(printf '%s\n' "$out" | grep '✗')"
  fi
else
  skip "systemd-analyze is not installed: the unit files were not verified or rated"
fi

# The service's command line, with its environment, in its working directory, as its user.
state_root=$tmp/service/state  # %S
list_dir=$tmp/service/list     # WorkingDirectory
home=$state_root/${state_dir//%i/$instance}
service_env=()
for assignment in $environment; do
  assignment=${assignment//%i/$instance}
  service_env+=("${assignment//%S/$state_root}")
done
make_list "$list_dir"
place_config "$home" "$list_dir/DOWNLOAD.TXT"

# The unit's sandbox, as far as this machine lets a test build it: namespaces, read-only file
# systems but for the list's and the state directory, a private /tmp, no homes and the mask
# 0077 (confine.sh, as root); no capabilities and no new privileges (setpriv); and the unit's
# system call filter (syscall_filter).
confine=()
service_user=("${as_user[@]}")
namespaces=(unshare --mount --net --ipc --uts --pid --fork --mount-proc --)
if [ "$(id -u)" != 0 ]; then
  skip "not root: the service's command runs without the unit's namespaces and mounts"
elif ! "${namespaces[@]}" true 2>/dev/null; then
  skip "this machine makes no namespaces: the service's command runs without the unit's mounts"
else
  # A copy in the temporary directory: bash reads it while it mounts over the homes.
  mkdir -p "$tmp/tools"
  cp "$(dirname "$0")/confine.sh" "$tmp/tools/confine.sh"
  confine=("${namespaces[@]}" bash "$tmp/tools/confine.sh" "$list_dir" "$home" --)
  [ ${#as_user[@]} -gt 0 ] &&
    service_user=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups --no-new-privs
                  --bounding-set=-all --inh-caps=-all --)
fi
expand_calls() {  # NAME or @SET: the system calls it stands for, as systemd reads them
  local item
  case $1 in
    @*) systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/^[[:space:]]*//' |
          grep -v '^#' | grep -v '^$' | while read -r item; do expand_calls "$item"; done ;;
    *) echo "$1" ;;
  esac
}
filter=()
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
mapfile -t filter_lines < <(sed -n 's/^SystemCallFilter=//p' "$unit")
if [ ${#filter_lines[@]} = 0 ]; then
  fail "siftout@.service has no SystemCallFilter="
elif [ "${filter_lines[0]:0:1}" = "~" ]; then
  fail "siftout@.service: the first SystemCallFilter= line is no allow list"
elif grep -Eq '^SIFTOUT_(SANITIZE|TSAN):BOOL=(ON|TRUE|1)$' "$build/CMakeCache.txt"; then
  # LeakSanitizer's check at the end, for one, stops the program's threads with ptrace.
  skip "a build with sanitizers, whose runtime makes calls no service needs: the command runs without the unit's system call filter"
elif [ ! -x "$build/tests/syscall_filter" ] || ! command -v systemd-analyze >/dev/null ||
     [ -z "$cxx" ]; then
  skip "syscall_filter, systemd-analyze or the compiler is missing: the command runs without the unit's system call filter"
else
  # systemd's reading: the first line's calls are the allowed ones, a line with "~" takes its
  # calls out, any other puts them in; a few calls are always allowed.
  declare -A allowed=()
  for name in execve exit exit_group getrlimit rt_sigreturn sigreturn clock_gettime \
              clock_getres gettimeofday time nanosleep clock_nanosleep; do
    allowed[$name]=1
  done
  for line in "${filter_lines[@]}"; do
    drop=0
    [ "${line:0:1}" = "~" ] && { drop=1; line=${line:1}; }
    for item in $line; do
      for name in $(expand_calls "$item"); do
        if [ "$drop" = 1 ]; then unset "allowed[$name]"; else allowed[$name]=1; fi
      done
    done
  done
  # Their numbers on this machine (calls of other machines are left out).
  declare -A numbers=()
  while read -r name number; do
    numbers[$name]=$number
  done < <(printf '#include <sys/syscall.h>\n' | "$cxx" -E -dM -x c++ - |
           sed -n 's/^#define __NR_\([A-Za-z0-9_]*\) \([0-9][0-9]*\)$/\1 \2/p')
  allowed_numbers=()
  for name in "${!allowed[@]}"; do
    [ -n "${numbers[$name]:-}" ] && allowed_numbers+=("${numbers[$name]}")
  done
  mkdir -p "$tmp/tools"
  cp "$build/tests/syscall_filter" "$tmp/tools/syscall_filter"
  "$tmp/tools/syscall_filter" "${allowed_numbers[@]}" -- true 2>"$tmp/tools/probe"
  probe=$?
  if [ "$probe" = 0 ]; then
    filter=("$tmp/tools/syscall_filter" "${allowed_numbers[@]}" --)
    echo "the service's command runs under the unit's system call filter (${#allowed_numbers[@]} calls allowed)"
  elif [ "$probe" = 125 ]; then
    skip "no system call filter here ($(cat "$tmp/tools/probe")): the command runs without it"
  else
    fail "true under the unit's system call filter ended with status $probe"
  fi
fi
run_env=()  # added to the unit's environment
run_service() {  # [program [argument...]]: the unit's command unless a program is given
  local command=("$helper")
  [ $# -gt 0 ] && command=("$@")
  (cd "$list_dir" && "${confine[@]}" "${service_user[@]}" "${filter[@]}" \
     env -i PATH=/usr/bin:/bin "${service_env[@]}" "${run_env[@]}" "${command[@]}") </dev/null \
    >"$tmp/service/out" 2>&1
}
# What StateDirectory= does before each start: the directory, with what root put into it, is
# handed to the unit's user.
chown -R "$uid:$gid" "$state_root/siftout"
run_service
status=$?
if [ "$status" != 0 ] || ! cleaned_as_configured "$list_dir/DOWNLOAD.TXT"; then
  fail "the service's first run (status $status): $(cat "$tmp/service/out")"
elif [ "$(stat -c %s:%u "$home/SIFTOUT.IDX" 2>/dev/null)" != "516:$uid" ]; then
  fail "the service's run left no memo of its user in its state directory"
elif ! grep -q $'\xe2\x95\x92' "$tmp/service/out"; then
  fail "the service's report does not show the frames as UTF-8 text"
else
  ok "the service's command cleans the list as its user and keeps the memo in its state directory"
fi
# Nothing to do: the program says 255, the unit's command 0.
run_service
status=$?
if [ "$status" = 0 ] && grep -q 'Nothing to do !' "$tmp/service/out"; then
  run_service "$program"
  program_status=$?
  if [ "$program_status" = 255 ]; then
    ok "a service run with nothing to do succeeds, while siftout itself ends with 255"
  else
    fail "siftout itself ended a run with nothing to do with status $program_status"
  fi
else
  fail "a service run with nothing to do (status $status): $(cat "$tmp/service/out")"
fi
printf 'NEW.ZIP    uploaded by the sysop\r\nNEWER.ZIP  a new game\r\n' >>"$list_dir/DOWNLOAD.TXT"
run_service
status=$?
if [ "$status" = 0 ] && grep -q 'Fast copy of' "$tmp/service/out" &&
   cleaned_as_configured "$list_dir/DOWNLOAD.TXT" && grep -q NEWER.ZIP "$list_dir/DOWNLOAD.TXT"; then
  ok "a service run after lines were appended cleans only them"
else
  fail "a service run on a grown list (status $status): $(cat "$tmp/service/out")"
fi
# A full TMPDIR changes nothing: the helper keeps what it looks at in memory.
full_tmp=$tmp/full-tmp
mkdir "$full_tmp"
if [ "$(id -u)" != 0 ]; then
  skip "not root: no full tmpfs was mounted for TMPDIR"
elif ! mount -t tmpfs -o size=64k,mode=1777 tmpfs "$full_tmp" 2>"$tmp/mount.log"; then
  skip "no tmpfs could be mounted for TMPDIR: $(cat "$tmp/mount.log")"
else
  dd if=/dev/zero of="$full_tmp/filler" bs=4k 2>/dev/null
  if printf x 2>/dev/null >"$full_tmp/probe"; then
    fail "the tmpfs for TMPDIR is not full"
  fi
  run_env=("TMPDIR=$full_tmp")
  printf 'FULL.ZIP   a file\r\nFULL.TXT   from the sysop\r\n' >>"$list_dir/DOWNLOAD.TXT"
  run_service
  status=$?
  if [ "$status" = 0 ] && cleaned_as_configured "$list_dir/DOWNLOAD.TXT" &&
     grep -q FULL.ZIP "$list_dir/DOWNLOAD.TXT"; then
    run_service
    status=$?
    if [ "$status" = 0 ] && grep -q 'Nothing to do !' "$tmp/service/out"; then
      ok "with a full TMPDIR a service run cleans, and the next one finds nothing to do, both 0"
    else
      fail "with a full TMPDIR, a service run with nothing to do (status $status): $(cat "$tmp/service/out")"
    fi
  else
    fail "with a full TMPDIR, a service run (status $status): $(cat "$tmp/service/out")"
  fi
  run_env=()
  umount "$full_tmp"
fi
# Real failures still fail the unit, with siftout's message in the journal.
failure_case() {  # what, expected message, command...
  local what=$1 message=$2
  shift 2
  "$@"
  run_service "$helper" "${service_args[@]}"
  status=$?
  if [ "$status" = 255 ] && grep -q "$message" "$tmp/service/out"; then
    ok "the service fails on $what"
  else
    fail "the service on $what (status $status): $(cat "$tmp/service/out")"
  fi
}
service_args=()
if [ "$uid" = 0 ]; then
  skip "as root a read-only directory is writable: no write error made"
else
  # New lines to clean, in a directory the run may not write: refused before any work, with no
  # SIFT$OUT.TMP made.
  printf 'LATEST.ZIP a file\r\n' >>"$list_dir/DOWNLOAD.TXT"
  chmod a-w "$list_dir"
  failure_case "a list directory it cannot write" "Access Denied !" true
  chmod u+w "$list_dir"
  if [ -e "$list_dir/SIFT\$OUT.TMP" ]; then
    fail "the refused run left a temporary file"
  else
    ok "the refused run left no temporary file"
  fi
fi
# The helper takes no argument (siftout is not run): no name given to it can end the report.
service_args=(LIST.TXT)
failure_case "an argument" "no argument is taken" true
service_args=($'GONE.TXT unchanged...\nNothing to do !\n' '*SYSOP*')
failure_case "arguments that end the report as a run with nothing to do" "no argument is taken" true
service_args=()
failure_case "a missing list" "Unable to " rm "$list_dir/DOWNLOAD.TXT"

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
cron_home=/var/lib/${state_dir//%i/$instance}  # the service's SIFTOUT_HOME for this instance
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
  # Both recipes clean the same list with the same configuration and the installed program.
  case "${command:-}" in
    *"cd $work_dir &&"*"SIFTOUT_HOME=$cron_home "*"/usr/bin/siftout >>"*) ;;
    *) fail "crontab command does not run /usr/bin/siftout from $work_dir with SIFTOUT_HOME=$cron_home, appending to its log: $command" ;;
  esac

  # The line at work, with cron's bare environment, as the user.
  cron_list=$tmp/cron/list
  cron_dir=$tmp/cron/home
  make_list "$cron_list"
  place_config "$cron_dir" "$cron_list/DOWNLOAD.TXT"
  chown -R "$uid:$gid" "$cron_dir"
  job=${command//$cron_home/$cron_dir}
  job=${job//$work_dir/$cron_list}
  job=${job//\/usr\/bin\/siftout/$program}
  log=$cron_dir/siftout.log
  run_cron() {
    (cd "$tmp" && "${as_user[@]}" env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME="$tmp" \
       sh -c "$job") </dev/null
  }
  run_cron
  status=$?
  if [ "$status" != 0 ]; then
    fail "the crontab command ended with status $status: $(cat "$log" 2>/dev/null)"
  elif ! cleaned_as_configured "$cron_list/DOWNLOAD.TXT"; then
    fail "the crontab command did not clean the list as SIFTOUT.CFG says"
  elif [ "$(stat -c %s "$cron_dir/SIFTOUT.IDX" 2>/dev/null)" != 516 ]; then
    fail "the crontab command left no memo in SIFTOUT_HOME"
  else
    run_cron
    status=$?
    reports=$(grep -c 'Reading Config' "$log")
    if [ "$status" = 255 ] && [ "$reports" = 2 ] && grep -q 'Nothing to do !' "$log" &&
       grep -q 'The cleaning up of the file is done !' "$log"; then
      ok "the crontab command cleans the list, the next run finds nothing to do, the log keeps both"
    else
      fail "a second run of the crontab command (status $status, $reports reports): $(cat "$log")"
    fi
  fi
fi

# --- The logrotate snippet: as installed, it is read without a complaint and does nothing (it
# names a user that this machine need not have); with its lines taken in, it rotates that log
# (as the user that owns its directory).
if command -v logrotate >/dev/null; then
  if ! out=$(logrotate --verbose --state "$tmp/rotate.state" "$snippet" 2>&1); then
    fail "logrotate refuses the snippet as installed: $out"
  elif ! printf '%s\n' "$out" | grep -qx 'Handling 0 logs'; then
    fail "the snippet as installed rotates something: $out"
  else
    ok "the logrotate snippet as installed is read without a complaint and does nothing"
  fi
  mkdir -p "$tmp/rotate"
  printf 'a report\n' >"$tmp/rotate/siftout.log"
  sed -e $'s/^#\\([/\t}]\\)/\\1/' -e "s|$cron_home/siftout.log|$tmp/rotate/siftout.log|" \
      -e "s|^\([[:space:]]*su\) .*|\1 $(id -un) $(id -gn)|" "$snippet" >"$tmp/rotate.conf"
  if out=$(logrotate --state "$tmp/rotate.state" --force "$tmp/rotate.conf" 2>&1) &&
     [ -f "$tmp/rotate/siftout.log.1" ] && [ ! -e "$tmp/rotate/siftout.log" ]; then
    ok "the logrotate snippet, taken in, rotates the log"
  else
    fail "logrotate with the snippet taken in: $out"
  fi
else
  skip "logrotate is not installed: the rotation snippet was not run"
fi

# --- Without SIFTOUT_HOME, a symbolic link to the program keeps the companion files beside the
# program file.
mkdir -p "$tmp/link/bin" "$tmp/link/list" "$tmp/link/prog"
cp "$program" "$tmp/link/prog/siftout"
ln -s "$tmp/link/prog/siftout" "$tmp/link/bin/siftout"
printf '%s\r\n' 'x' > "$tmp/link/bin/SIFTOUT.CFG"
(cd "$tmp/link/list" && "$tmp/link/bin/siftout" /S </dev/null >"$tmp/link/out" 2>&1)
if grep -q "Unable to open file : $tmp/link/prog/SIFTOUT.CFG" "$tmp/link/out"; then
  ok "a symbolic link to the program reads SIFTOUT.CFG beside the file it points to"
else
  fail "a run through a symbolic link: $(tr -d '\r' <"$tmp/link/out")"
fi

# --- The Debian package, from a build without sanitizers (theirs is not what ships): built twice
# from the sources, each time configured and compiled in a build directory of its own, under
# another umask and time zone, and packed some seconds later than the first; the two must be
# the same bytes. Both are packed under the umask 022: the archive's members take their modes
# from the files that cpack writes.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
if grep -Eq '^SIFTOUT_(SANITIZE|TSAN):BOOL=(ON|TRUE|1)$' "$build/CMakeCache.txt"; then
  skip "a build with sanitizers: the package is checked from the build without them"
elif ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  skip "cpack or dpkg-deb is missing: the Debian package was not built"
else
  build_package() {  # build directory, umask, time zone
    (umask "$2" && export TZ="$3" && unset SOURCE_DATE_EPOCH &&
     cmake -S "$source_dir" -B "$1" -DCMAKE_BUILD_TYPE=Release -DSIFTOUT_TESTS=OFF \
       -DCMAKE_CXX_COMPILER="$cxx" && cmake --build "$1" -j "$(nproc)" &&
     cd "$1" && umask 022 && cpack -G DEB) >"$1.log" 2>&1
  }
  debs=()
  for build_case in "first 0022 UTC0" "second 0002 XST-14"; do
    read -r name mask zone <<<"$build_case"
    if build_package "$tmp/package-$name" "$mask" "$zone"; then
      debs+=("$(echo "$tmp/package-$name"/siftout_*.deb)")
    else
      fail "the $name package build: $(tail -n 20 "$tmp/package-$name.log")"
    fi
  done
  if [ ${#debs[@]} = 2 ]; then
    deb=${debs[0]}
    if cmp -s "${debs[0]}" "${debs[1]}"; then
      ok "two builds of the package are the same bytes ($(stat -c %s "$deb") bytes)"
    else
      fail "two builds of the package differ: $(cmp "${debs[0]}" "${debs[1]}");" \
           "$(diff <(ar tv "${debs[0]}"; dpkg-deb -c "${debs[0]}") \
                   <(ar tv "${debs[1]}"; dpkg-deb -c "${debs[1]}"))"
    fi
    # What it installs where: the units where systemd finds a package's, the snippet a conffile.
    contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    for f in "./usr/lib/systemd/system/siftout@.service" "./usr/lib/systemd/system/siftout@.timer" \
             ./etc/logrotate.d/siftout ./usr/share/doc/siftout/README.md.gz \
             ./usr/share/lintian/overrides/siftout; do
      printf '%s\n' "$contents" | grep -qxF "$f" || fail "the package lacks ${f#.}"
    done
    if ! printf '%s\n' "$contents" | grep -q '^\./usr/share/doc/siftout/README\.md$'; then
      ok "the package holds the units, the logrotate snippet, the overrides and the README compressed"
    else
      fail "the package holds the README uncompressed"
    fi
    conffiles=$(dpkg-deb -I "$deb" conffiles 2>&1)
    [ "$conffiles" = /etc/logrotate.d/siftout ] ||
      fail "the package's conffiles are '$conffiles', not /etc/logrotate.d/siftout"
    # Nothing but the overridden tags, at every level lintian has.
    if command -v lintian >/dev/null; then
      out=$(lintian --display-level '>=pedantic' -I "$deb" 2>"$tmp/lintian.err")
      status=$?
      if [ "$status" = 0 ] && [ -z "$out" ]; then
        ok "lintian at every level finds nothing but the overridden tags"
      else
        fail "lintian (status $status): $out $(grep -v 'root privileges' "$tmp/lintian.err")"
      fi
    else
      skip "lintian is not installed: the package was not checked with it"
    fi
  fi
fi

if [ "$failures" != 0 ]; then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "install checks passed"
