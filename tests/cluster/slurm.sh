#!/bin/bash
# Runs deploy/slurm/render-array.sbatch on a one-node Slurm cluster of its own and checks that the
# array renders every line of a manifest exactly once, each file the one-shot render's bytes.
# munged, slurmctld and slurmd listen on loopback only and keep everything (configuration, key,
# state, spool, logs, sockets, pid files) in one scratch folder; nothing is written under /etc.
# Runs as root (the daemons and the job do); installs its packages through scripts/setup.sh.
#
#   tests/cluster/slurm.sh [--render PATH]    (default: build/dev/bin/veltrano-render)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

render=$root/build/dev/bin/veltrano-render
case "${1:-}" in
  --render) render=$(realpath -- "${2:?--render needs a path}") ;;
  "") ;;
  *) echo "usage: tests/cluster/slurm.sh [--render PATH]" >&2; exit 2 ;;
esac
[ -x "$render" ] || { echo "slurm test: no program at $render (build the dev preset first)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "slurm test: must run as root, as slurmd does" >&2; exit 2; }

scripts/setup.sh --slurm

shots=48
tasks=7
wait_daemons=30
wait_job=300

scratch=$(mktemp -d /tmp/veltrano-slurm.XXXXXX)
# munged refuses a socket, key or log folder that others may write to, and clients need to
# reach the socket through every folder above it.
chmod 0755 "$scratch"
mkdir -m 0755 "$scratch"/{munge,run,log,state,spool,job,reports,catalogue,oneshot}
job_id=""

fail() {
  echo "slurm test: FAIL: $*" >&2
  exit 1
}

# Polls a command once a second, at most $1 seconds; true once the command succeeds.
wait_for() {
  local limit=$1
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 1
  done
  "$@" >/dev/null 2>&1
}

stop_daemon() {
  local pidfile=$scratch/run/$1.pid pid
  [ -s "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 20; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.5
  done
  echo "slurm test: $1 ($pid) ignored SIGTERM for 10 s; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$job_id" ] && [ -s "$scratch/run/slurmctld.pid" ]; then
    scancel "$job_id" 2>/dev/null || true
    wait_for 20 job_gone || echo "slurm test: job $job_id still listed after scancel" >&2
  fi
  stop_daemon slurmd
  stop_daemon slurmctld
  stop_daemon munged
  if [ "$status" -eq 0 ]; then
    rm -rf -- "$scratch"
  else
    for log in "$scratch"/log/*.log "$scratch"/job/*.out; do
      [ -f "$log" ] || continue
      echo "---- ${log#"$scratch"/} (last lines)" >&2
      tail -n 15 -- "$log" >&2
    done
    echo "slurm test: everything is kept in $scratch" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

job_gone() { [ -z "$(squeue -h -j "$job_id" 2>/dev/null)" ]; }

free_port() {
  local port
  for ((i = 0; i < 100; i++)); do
    port=$((20000 + RANDOM % 40000))
    # A refused connection means no one listens there.
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# ---- munge, on a private socket with a private key
socket=$scratch/munge/munge.socket.2
head -c 1024 /dev/urandom >"$scratch/munge/munge.key"
chmod 0400 "$scratch/munge/munge.key"
munged --socket="$socket" --key-file="$scratch/munge/munge.key" \
  --pid-file="$scratch/run/munged.pid" --log-file="$scratch/log/munged.log" \
  --seed-file="$scratch/munge/munged.seed"
wait_for "$wait_daemons" test -S "$socket" || fail "munged made no socket"
munge -S "$socket" -n | unmunge -S "$socket" >/dev/null || fail "munge cannot check its own credential"

# ---- Slurm, one node: this machine, on loopback
host=$(hostname -s)
ctld_port=$(free_port) || fail "no free port for slurmctld"
slurmd_port=$(free_port) || fail "no free port for slurmd"
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))
export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=veltrano-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/run/slurmctld.pid
SlurmdPidFile=$scratch/run/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
# No systemd and no cgroup setup here: track processes by their parents, bind nothing.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
# Finished tasks stay visible to scontrol, which is where their exit codes are without accounting.
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=render Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -f "$SLURM_CONF"
wait_for "$wait_daemons" scontrol ping || fail "slurmctld does not answer"
slurmd -f "$SLURM_CONF" -N "$host"
node_idle() { sinfo -h -n "$host" -o %t | grep -qx idle; }
wait_for "$wait_daemons" node_idle || fail "the node did not come up idle: $(sinfo -h -o '%n %t %E' 2>&1)"

# ---- the manifest: built-in pictures, varied poses, outputs in a folder it names
manifest=$scratch/catalogue/manifest.jsonl
corners=(right left)
{
  echo "# $shots shots for the array; comment and blank lines count as lines when sharding"
  for ((n = 0; n < shots; n++)); do
    [ $((n % 17)) -eq 16 ] && echo
    printf '{"x": %d, "y": %d, "z": %d, "radius": %d, "corner": "%s", "size": "%dx%d", "output": "shots/%04d.png"}\n' \
      $((n * 7 % 360)) $((n * 29 % 360)) $((n * 13 % 90)) $((n % 11 * 9)) "${corners[n % 2]}" \
      $((240 + n % 5 * 40)) $((180 + n % 3 * 30)) "$n"
  done
} >"$manifest"

# Submits the deploy script as users do, waits for every task, checks that each ended with exit 0
# (from scontrol: accounting is off) and left its report; all the reports go to the file $1.
run_array() {
  local reports states task state code
  job_id=$(cd "$scratch/job" && VELTRANO_RENDER=$render VELTRANO_REPORTS=$scratch/reports \
    sbatch --parsable --array=0-$((tasks - 1)) "$root/deploy/slurm/render-array.sbatch" "$manifest")
  job_id=${job_id%%;*}
  echo "slurm test: job $job_id, $tasks tasks over $shots shots"
  wait_for "$wait_job" job_gone ||
    fail "job $job_id not finished after $wait_job s: $(squeue -h -j "$job_id")"

  states=$(scontrol -o show job "$job_id" | grep -o 'ArrayTaskId=[0-9]* .*' | sed -E \
    's/^ArrayTaskId=([0-9]+) .*JobState=([A-Z_]+) .* ExitCode=([0-9:]+) .*/\1 \2 \3/')
  [ "$(wc -l <<<"$states")" -eq "$tasks" ] || fail "expected $tasks tasks, scontrol shows: $states"
  while read -r task state code; do
    if [ "$state" != COMPLETED ] || [ "$code" != 0:0 ]; then
      fail "task $task of job $job_id: $state, exit $code"
    fi
  done <<<"$states"

  reports=("$scratch"/reports/report-"${job_id}"_*.jsonl)
  [ "${#reports[@]}" -eq "$tasks" ] || fail "expected $tasks reports, found ${#reports[@]}"
  cat "${reports[@]}" >"$1"
}

# The manifest's line numbers of the reports in $1 whose status is $2, in order.
reported_lines() {
  grep -E "\"status\": *\"$2\"" "$1" | sed -E 's/.*"line": *([0-9]+).*/\1/' | sort -n
}

run_array "$scratch/first-reports.jsonl"

# ---- the reports: every shot line ok exactly once, nothing else
if grep -v -E '"status": *"ok"' "$scratch/first-reports.jsonl" >&2; then
  fail "lines above did not render"
fi
grep -n -e '^{' "$manifest" | cut -d: -f1 >"$scratch/shot-lines"
reported_lines "$scratch/first-reports.jsonl" ok >"$scratch/rendered-lines"
diff "$scratch/shot-lines" "$scratch/rendered-lines" >&2 ||
  fail "rendered lines (right) are not each shot line once (left)"

# ---- the files: exactly the named ones, whole PNGs of the right size
outputs=$scratch/catalogue/shots
[ "$(find "$outputs" -mindepth 1 | wc -l)" -eq "$shots" ] ||
  fail "expected $shots files in $outputs: $(ls -A "$outputs")"
png_signature=89504e470d0a1a0a
png_end=0000000049454e44ae426082
for ((n = 0; n < shots; n++)); do
  file=$outputs/$(printf %04d "$n").png
  [ -f "$file" ] || fail "missing $file"
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = "$png_signature" ] || fail "$file is no PNG"
  [ "$(tail -c 12 "$file" | od -An -tx1 | tr -d ' \n')" = "$png_end" ] || fail "$file is cut short"
  size=$(head -c 24 "$file" | tail -c 8 | od -An -tu1 | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$size" = "$((240 + n % 5 * 40))x$((180 + n % 3 * 30))" ] || fail "$file is $size"
done

# ---- a sample of lines, byte for byte as the one-shot run renders them
for n in 0 5 13 22 31 47; do
  out=$scratch/oneshot/$n.png
  "$render" --x $((n * 7 % 360)) --y $((n * 29 % 360)) --z $((n * 13 % 90)) --radius $((n % 11 * 9)) \
    --corner "${corners[n % 2]}" --size $((240 + n % 5 * 40))x$((180 + n % 3 * 30)) -o "$out"
  cmp "$out" "$outputs/$(printf %04d "$n").png" || fail "line for shot $n differs from the one-shot render"
done

# ---- submitted again after losing some files: only those are rendered, the same bytes again
cp -a -- "$outputs" "$scratch/first-shots"
lost=(3 17 40)
for n in "${lost[@]}"; do rm -- "$outputs/$(printf %04d "$n").png"; done
run_array "$scratch/second-reports.jsonl"
reported_lines "$scratch/second-reports.jsonl" ok >"$scratch/again-lines"
for n in "${lost[@]}"; do sed -n "$((n + 1))p" "$scratch/rendered-lines"; done >"$scratch/lost-lines"
diff "$scratch/lost-lines" "$scratch/again-lines" >&2 ||
  fail "the second job rendered the lines on the right, not the lost ones on the left"
[ "$(reported_lines "$scratch/second-reports.jsonl" skipped | wc -l)" -eq $((shots - ${#lost[@]})) ] ||
  fail "the second job did not skip every file that was there: $(cat "$scratch/second-reports.jsonl")"
diff -r "$scratch/first-shots" "$outputs" >&2 || fail "the second job's files differ from the first's"

echo "slurm test: ok ($shots shots in $tasks tasks, each rendered once, ${#lost[@]} lost files" \
  "rendered again by a second job; 6 equal the one-shot render)"
