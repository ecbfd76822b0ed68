# Sourced by scripts/x86 and scripts/x86-image: where the guest lives and how it boots.
QVR_ROOT=${QVR_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
x86_dir="$QVR_ROOT/scripts/x86.d"
# The guest is cached per machine, outside the clone, keyed by what goes into it.
x86_cache=${QVR_X86_CACHE:-/var/cache/qvr-x86}
x86_key() {
  cat "$x86_dir/packages" "$x86_dir/hook" "$x86_dir/init" "$x86_dir/prepare" \
      "$QVR_ROOT/scripts/x86-image" "$QVR_ROOT/scripts/wine-env" | sha256sum | cut -c1-16
}
x86_image_dir() { echo "$x86_cache/guest-$(x86_key)"; }

# QEMU's own translator. QVR_X86_ACCEL=kvm tries KVM instead; seen on these machines: a
# /dev/kvm that stops the guest's kernel at its first rdrand ("KVM internal error"), so
# KVM is never chosen by itself.
x86_accel() {
  echo "${QVR_X86_ACCEL:-tcg,thread=multi}"
}

# x86_boot IMAGEDIR RUNDIR SHARE TIMEOUT SNAPSHOT(yes|no)
# Boots the guest; it runs RUNDIR/job with SHARE mounted at its own path, and its console goes
# to RUNDIR/console.log (streamed here while QVR_X86_QUIET is unset). Returns the job's exit
# code; 124 and the console's last lines when the time limit is hit; 125 when the guest
# stopped without an exit code.
x86_boot() {
  local image=$1 run=$2 share=$3 limit=$4 snapshot=$5
  local drive="file=$image/guest.img,format=raw,if=virtio"
  [ "$snapshot" = yes ] && drive="$drive,snapshot=on"
  local shared=()
  # The share twice: qvrshare, which the image's init mounts as it is, and qvrclone, which
  # scripts/x86 mounts over it with cache=mmap (see there).
  [ -n "$share" ] && shared=(
    -virtfs "local,path=$share,mount_tag=qvrshare,security_model=none,multidevs=remap"
    -virtfs "local,path=$share,mount_tag=qvrclone,security_model=none,multidevs=remap")
  printf 'QVR_SHARE=%q\n' "$share" >"$run/env"
  rm -f "$run/rc" "$run/out"
  : >"$run/console.log"
  local accel cpu
  accel=$(x86_accel)
  case $accel in
    kvm*) cpu=host ;;      # "max" offers instructions the host may lack (KVM stops on rdrand)
    *) cpu=max,smap=off ;; # smap on: every Wine process dies in a guest Oops under TCG
  esac
  timeout -k 10 "$limit" qemu-system-i386 -accel "$accel" -smp 2 -cpu "$cpu" -m 2048 \
    -display none -monitor none -serial "file:$run/console.log" -no-reboot \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 init=/sbin/qvr-init quiet loglevel=3 panic=-1" \
    -drive "$drive" \
    -virtfs "local,path=$run,mount_tag=qvrrun,security_model=none" "${shared[@]}" \
    -nic none </dev/null >"$run/qemu.log" 2>&1 &
  local qemu=$!
  local tailer=
  if [ -z "${QVR_X86_QUIET:-}" ]; then
    # The serial line ends lines with CR LF; tail ends by itself once qemu has gone.
    (tail -n +1 -f --pid="$qemu" "$run/console.log" 2>/dev/null | sed -u 's/\r$//') &
    tailer=$!
  fi
  local status=0
  wait "$qemu" || status=$?
  [ -n "$tailer" ] && wait "$tailer" 2>/dev/null
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "x86: the guest ran out of its $limit s; its console's last lines:" >&2
    tail -n 40 "$run/console.log" | sed 's/^/  | /' >&2
    return 124
  fi
  if [ ! -s "$run/rc" ]; then
    echo "x86: the guest stopped without an exit code (qemu status $status); its console's last lines:" >&2
    { tail -n 40 "$run/console.log"; cat "$run/qemu.log"; } | sed 's/^/  | /' >&2
    return 125
  fi
  return "$(cat "$run/rc")"
}
