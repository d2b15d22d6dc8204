#!/bin/sh
# Plants (plant DIR) or removes (remove DIR) host symbolic links where a fill file
# would be made: DIR/link points at DIR/precious, which holds "PRECIOUS DATA", and
# DIR/dangling at DIR/absent, which does not exist. For the Windows build's tests
# under Wine, which reach DIR through drive Z: and cannot make host links themselves.
set -eu
case "$1" in
  plant)
    rm -rf "$2"
    mkdir -p "$2"
    printf 'PRECIOUS DATA' > "$2/precious"
    ln -s "$2/precious" "$2/link"
    ln -s "$2/absent" "$2/dangling"
    exit 0 ;;
  remove)
    rm -rf "$2"
    exit 0 ;;
esac
exit 2
