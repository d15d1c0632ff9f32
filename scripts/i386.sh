#!/usr/bin/env bash
# Whether and how this machine runs i386 programs.
#
#   bash scripts/i386.sh runs      exit 0 if an i386 program starts here
#   bash scripts/i386.sh native    exit 0 if it starts without the emulator
#   bash scripts/i386.sh register  (root) make the kernel start i386
#                                  programs under qemu-i386-static
#
# A kernel built or booted without 32-bit support refuses an i386 program
# ("Exec format error").  Registered as the handler of i386 executables,
# the user-mode emulator runs them, and the programs they start, as they
# are; it runs them more slowly, and Wine not at all.
set -euo pipefail
name=dorna-i386

# The directories where the kernel's table of handlers is mounted.
handler_dirs() {
  awk '$3 == "binfmt_misc" {print $2}' /proc/mounts
}

registered() {
  local d
  for d in $(handler_dirs); do
    [ -e "$d/$name" ] && grep -qx enabled "$d/$name" && return 0
  done
  return 1
}

runs() {
  # The i386 dynamic loader is an i386 program that every leg has.
  /lib/ld-linux.so.2 --help >/dev/null 2>&1
}

case "${1:-}" in
  runs) runs ;;
  native) runs && ! registered ;;
  register)
    registered && exit 0
    dir=$(handler_dirs | head -1)
    if [ -z "$dir" ]; then
      dir=/proc/sys/fs/binfmt_misc
      [ -d "$dir" ] || dir=/run/binfmt_misc
      mkdir -p "$dir"
      mount -t binfmt_misc binfmt_misc "$dir"
    fi
    # An ELF header of class 32-bit, little-endian, machine 3 (i386), of an
    # executable or a position-independent one (type 2 or 3).  F: the
    # kernel opens the emulator now, so it is found from any directory.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":$name:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >"$dir/register"
    echo "i386: i386 programs run under /usr/bin/qemu-i386-static (handler $dir/$name)"
    ;;
  *)
    echo "usage: bash scripts/i386.sh runs|native|register" >&2
    exit 2
    ;;
esac
