#!/bin/sh
# Starts the app on a data folder whose lock file cannot be used. Each start must end at once with
# status 101 and a message on standard error that names the file, and leave the folder exactly as
# it was: no store, no saved session, no web view data, no socket.
# Usage: startup_lock_test.sh <app executable>
set -u
app=$1
failed=0
id=com.quillmarch.pos
as_nobody=""
if [ "$(id -u)" = 0 ]; then as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi

# case <name> <who runs the app: self|nobody> <how to block the lock file>
check() {
  name=$1 runner=$2 block=$3
  if [ "$runner" = nobody ] && [ -z "$as_nobody" ]; then
    echo "skip: $name (needs root to start the app as another user)"
    return
  fi
  top=$(mktemp -d)
  data=$top/data
  mkdir -p "$data/$id"
  chmod 700 "$data/$id"
  lock=$data/$id/instance.lock
  eval "$block"
  run=""
  if [ "$runner" = nobody ]; then
    chown 65534:65534 "$top" "$data" "$data/$id"
    run=$as_nobody
  fi
  before=$(find "$data" -printf '%p %y %m %u %T@\n' | sort)
  # No display: the message goes to standard error only, no window waits for a click.
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$data" HOME="$top" $run "$app" \
    >"$top/out" 2>"$top/err" </dev/null
  status=$?
  after=$(find "$data" -printf '%p %y %m %u %T@\n' | sort)
  if [ "$status" != 101 ]; then
    echo "FAIL: $name: exit status $status, expected 101"; failed=1
  fi
  # The message is all it says: the start goes no further (it would next want a display).
  if ! grep -qF "Unable to start Quillmarch POS: $lock is in the way" "$top/err" ||
     [ "$(wc -l <"$top/err")" != 1 ]; then
    echo "FAIL: $name: standard error is not the one message naming the lock file:"
    cat "$top/err"; failed=1
  fi
  if [ "$before" != "$after" ]; then
    echo "FAIL: $name: the data folder changed"
    echo "$before" >"$top/before"; echo "$after" >"$top/after"; diff "$top/before" "$top/after"
    failed=1
  fi
  rm -rf "$top"
}

check "a folder in its place" self 'mkdir "$lock"'
check "a link in its place" self 'ln -s "$top/elsewhere" "$lock"'
check "a file of another user" nobody 'touch "$lock"; chmod 600 "$lock"'
check "a file its owner may not open" nobody 'touch "$lock"; chown 65534:65534 "$lock"; chmod 000 "$lock"'
exit $failed
