#!/bin/sh
# A private PulseAudio daemon with a null sink, so that the tests that play
# audio play for real on a machine without sound hardware or a desktop.
#
#   pulse_fixture.sh start RUNTIME_DIR   start it (reuse one already running there)
#   pulse_fixture.sh stop RUNTIME_DIR    stop it by the process id it recorded
#
# RUNTIME_DIR becomes the daemon's XDG_RUNTIME_DIR and HOME, so it touches
# nothing of the user's own sound setup. Clients reach it through
# PULSE_SERVER=unix:RUNTIME_DIR/pulse/native; the socket lies in a folder
# that only this user can enter, so it needs no cookie. Clients should set
# PULSE_COOKIE=RUNTIME_DIR/cookie all the same: libpulse writes a cookie
# where it looks for one, by default into the user's home.
#
# Without the pulseaudio program, start says so and succeeds: the playing
# tests then find no audio output and skip.

set -u

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
    echo "usage: $0 start|stop RUNTIME_DIR" >&2
    exit 2
fi
socket=$dir/pulse/native
pidfile=$dir/pulse/pid
log=$dir/pulseaudio.log

server_answers() {
    command -v pactl >/dev/null 2>&1 || return 1
    PULSE_SERVER=unix:$socket PULSE_COOKIE=$dir/cookie HOME=$dir timeout 10 pactl info >/dev/null 2>&1
}

recorded_daemon() {
    [ -f "$pidfile" ] || return 1
    recorded=$(cat "$pidfile" 2>/dev/null)
    case $recorded in '' | *[!0-9]*) return 1 ;; esac
    # Only a live pulseaudio counts: the number may have been reused, and a
    # zombie waiting for its reaper is as good as gone.
    [ "$(cat "/proc/$recorded/comm" 2>/dev/null)" = pulseaudio ] || return 1
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$recorded/status" 2>/dev/null)
    [ "$state" != Z ] || return 1
    echo "$recorded"
}

start() {
    if ! command -v pulseaudio >/dev/null 2>&1; then
        echo "pulseaudio is not installed: the tests that play audio will skip (no audio output)."
        exit 0
    fi
    mkdir -p "$dir" || exit 1
    if [ ! -O "$dir" ]; then
        echo "$dir belongs to another user; refusing to use it." >&2
        exit 1
    fi
    chmod 700 "$dir" || exit 1
    if server_answers; then
        echo "PulseAudio null sink already running at $socket"
        exit 0
    fi
    rm -f "$log"
    # --daemonize=yes returns once the daemon is up (or has failed).
    XDG_RUNTIME_DIR=$dir HOME=$dir pulseaudio -n --daemonize=yes --use-pid-file=yes \
        --exit-idle-time=-1 --log-target="file:$log" \
        --load=module-null-sink \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$socket"
    tries=0
    until server_answers; do
        tries=$((tries + 1))
        if [ "$tries" -ge 50 ]; then
            echo "PulseAudio did not come up at $socket; its log:" >&2
            cat "$log" >&2 2>/dev/null
            exit 1
        fi
        sleep 0.2
    done
    echo "PulseAudio null sink running at $socket (pid $(cat "$pidfile"))"
}

stop() {
    daemon=$(recorded_daemon) || {
        echo "no PulseAudio daemon recorded in $pidfile"
        exit 0
    }
    kill "$daemon"
    tries=0
    while recorded_daemon >/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 50 ]; then
            echo "PulseAudio (pid $daemon) did not stop" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "PulseAudio (pid $daemon) stopped"
}

case $action in
start) start ;;
stop) stop ;;
*)
    echo "usage: $0 start|stop RUNTIME_DIR" >&2
    exit 2
    ;;
esac
