#!/usr/bin/env bash
# Builds Velkaro's Debian packages with CPack: velkaro (the console logger,
# velkaro-report, their manual pages), velkaro-window (the window module and
# its desktop files) and velkaro-exporter (the Prometheus exporter and its
# systemd service).
#
#   scripts/package.sh --install   builds the three packages and installs them
#   scripts/package.sh             builds them and checks them as a Debian
#                                  maintainer and a user would (CI): lintian,
#                                  the desktop entry, the metainfo and the
#                                  manual pages validated; installed with
#                                  apt-get and used from the installed paths,
#                                  the window under Xvfb; purged, and nothing
#                                  left behind.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

mode=check
case "${1:-}" in
    --install) mode=install ;;
    "") ;;
    *)
        echo "usage: scripts/package.sh [--install]" >&2
        exit 2
        ;;
esac

PACKAGING_PACKAGES=(dpkg-dev file)
CHECK_PACKAGES=(lintian desktop-file-utils appstream man-db xvfb xdotool x11-utils curl)
if [ "$mode" = install ]; then
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
else
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
fi

out="$VELKARO_ROOT/build-package"
rm -f "$out"/*.deb
# Debian's own build flags, with every hardening feature, as a package build
# uses them (they count on the first configuration of the folder).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    build "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVELKARO_BUILD_TESTS=OFF
(cd "$out" && cpack -G DEB >/dev/null)
console_deb="$(ls "$out"/velkaro_*.deb)"
window_deb="$(ls "$out"/velkaro-window_*.deb)"
exporter_deb="$(ls "$out"/velkaro-exporter_*.deb)"
version="$(dpkg-deb -f "$console_deb" Version)"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Another apt (a second build, the system's own upgrades) may hold the
# package database for a while: each call waits for it rather than fail.
apt_get() {
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"
}

if [ "$mode" = install ]; then
    apt_get install -y -qq "$console_deb" "$window_deb" "$exporter_deb"
    echo "velkaro: installed velkaro, velkaro-window and velkaro-exporter $version"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "velkaro: the package checks install and purge packages and run as another user: run them as root" >&2
    exit 1
fi

passed=0
failed=0
# check DESCRIPTION COMMAND...: runs the command and counts it.
check() {
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}

work="$(mktemp -d /tmp/velkaro-package-XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The packages themselves.
check "lintian: no error and no warning" \
    lintian --fail-on error,warning --display-info "$console_deb" "$window_deb" "$exporter_deb"
dpkg-deb -x "$console_deb" "$work/root"
dpkg-deb -x "$window_deb" "$work/root"
dpkg-deb -x "$exporter_deb" "$work/root"

quiet() { # quiet COMMAND...: succeeds, and says nothing on either output
    local said
    said="$("$@" 2>&1)" && [ -z "$said" ] || {
        echo "$said" >&2
        return 1
    }
}
check "desktop-file-validate: clean" quiet desktop-file-validate "$work"/root/usr/share/applications/*.desktop
metainfo_clean() {
    local said
    said="$(appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml 2>&1)" || {
        echo "$said" >&2
        return 1
    }
    ! grep -E '^[EW]:' <<<"$said" >&2
}
check "appstreamcli validate --no-net: clean" metainfo_clean
icons_in_png() { # the icon in PNG beside the SVG, for desktops that read no SVG
    local size png header
    for size in 16 24 32 48 64 128 256; do
        png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/org.velkaro.Velkaro.png"
        # The signature, then the IHDR chunk's width and height (big-endian).
        header="$(od -An -tx1 -N24 "$png" 2>/dev/null | tr -d ' \n')"
        [ "$header" = "$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")" ] || {
            echo "no ${size}x${size} PNG icon at $png" >&2
            return 1
        }
    done
}
check "the icon is installed in PNG in every hicolor size" icons_in_png
man_clean() {
    local said
    said="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)"
    [ -z "$said" ] || {
        echo "$said" >&2
        return 1
    }
}
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    check "man --warnings $(basename "$page"): no warning" man_clean "$page"
done

# velkaro needs nothing beyond the C and C++ runtime; velkaro-window needs
# velkaro of its own version.
depends_only_runtime() {
    local depends name
    depends="$(dpkg-deb -f "$console_deb" Depends)"
    for name in $(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ ]+).*/\1/'); do
        case "$name" in
            libc6 | libgcc-s1 | libstdc++6) ;;
            *)
                echo "velkaro depends on $name: $depends" >&2
                return 1
                ;;
        esac
    done
}
check "velkaro depends only on libc6, libgcc-s1, libstdc++6 (no Qt)" depends_only_runtime
check "velkaro-window depends on velkaro (= $version)" \
    grep -qF "velkaro (= $version)" <(dpkg-deb -f "$window_deb" Depends)
# Each package says in its synopsis (the description's first line) what it
# holds: three different lines.
own_synopses() {
    local deb
    for deb in "$console_deb" "$window_deb" "$exporter_deb"; do
        dpkg-deb -f "$deb" Description | head -n 1
    done | sort -u | wc -l | grep -qx 3
}
check "each package has a synopsis of its own" own_synopses

# As a user would: install, use as an ordinary user, remove.
apt_get purge -y -qq velkaro-window velkaro >/dev/null 2>&1 || true
as_user() {
    runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 "$@"
}
mkdir -p "$work/home" "$work/logs"
chown nobody "$work/home" "$work/logs"

check "apt-get install velkaro alone" apt_get install -y -qq "$console_deb"
no_qt_installed_for_velkaro() {
    ! ldd /usr/bin/velkaro /usr/bin/velkaro-report | grep -i qt
}
check "velkaro and velkaro-report link no Qt" no_qt_installed_for_velkaro
check "velkaro --version prints \"velkaro $version\"" \
    test "$(as_user velkaro --version)" = "velkaro $version"
check "velkaro --help prints the usage" grep -q "^usage: velkaro" <(as_user velkaro --help)
check "velkaro is /usr/bin/velkaro" test "$(command -v velkaro)" = /usr/bin/velkaro

# One console pass over a process of a name no other process has.
cp /bin/sleep "$work/vkpkgsleep"
"$work/vkpkgsleep" 600 &
pids+=($!)
console_pass() {
    local log="$work/logs/pass.csv"
    as_user velkaro "$log" VKPKGSLEEP -1 >"$work/banner" &&
        grep -q "^File:$log Process:VKPKGSLEEP Interval:-1" "$work/banner" &&
        test "$(head -1 "$log")" = "Time,ID,Priority,Name,MemorySize,Threads,Handles,PMemSize,VMemSize,MaxVMemSize" &&
        grep -q ",VKPKGSLEEP," "$log"
}
check "one console pass into a file from /usr/bin/velkaro" console_pass
check "man -w velkaro" test "$(man -w velkaro)" = /usr/share/man/man1/velkaro.1.gz
check "man -w velkaro-report" test "$(man -w velkaro-report)" = /usr/share/man/man1/velkaro-report.1.gz
check "velkaro-report --help" grep -q "usage: velkaro-report" <(as_user velkaro-report --help)
check "velkaro-report --version" test "$(as_user velkaro-report --version)" = "velkaro-report $version"
report_reads_the_pass() {
    as_user velkaro-report "$work/logs/pass.csv" >"$work/report.txt"
    local status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || {
        cat "$work/report.txt" >&2
        return 1
    }
}
check "velkaro-report reads the pass's log" report_reads_the_pass
check "bash completes velkaro-report's options" \
    bash -c 'source /usr/share/bash-completion/completions/velkaro-report &&
        COMP_WORDS=(velkaro-report --ht) COMP_CWORD=1 && _velkaro_report &&
        [ "${COMPREPLY[*]}" = --html ]'

# The window under Xvfb: refused without its package, opened from the
# installed path with it.
# Xvfb picks a free display itself and says which, so that another X server
# on the machine, or one starting beside this, is never met.
display_file="$work/xvfb-display"
# -noreset: by default the server resets when its last client leaves, and a
# window started right after the one before was closed can meet the reset and
# be refused ("could not connect to display").
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    grep -q '[0-9]' "$display_file" 2>/dev/null && break
    sleep 0.1
done
display="$(tr -dc '0-9' <"$display_file")"
window_refused_without_module() {
    local said status=0
    said="$(as_user DISPLAY=":$display" velkaro 2>&1)" || status=$?
    [ "$status" -eq 1 ] && grep -q "cannot open the window: libvelkaro-ui.so is neither in /usr/bin" <<<"$said" || {
        echo "status $status: $said" >&2
        return 1
    }
}
check "without velkaro-window the window mode says what is missing" window_refused_without_module

check "apt-get install velkaro-window" apt_get install -y -qq "$window_deb"
# window_opens ARGS...: the window of /usr/bin/velkaro ARGS shows up on the
# display within 60 s; it is closed again. With window_check set, that command
# is run with the window's id before it closes, and must succeed too.
window_check=""
window_opens() {
    local pid found="" ids checked=0
    # The display answers before the window is started.
    for _ in $(seq 100); do
        DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    as_user DISPLAY=":$display" /usr/bin/velkaro "$@" >"$work/window.out" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
        if ids="$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Velkaro$' 2>/dev/null)"; then
            found=yes
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -n "$found" ] && [ -n "$window_check" ]; then
        "$window_check" "${ids%%$'\n'*}" || checked=1
    fi
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$found" ] || {
        cat "$work/window.out" >&2
        return 1
    }
    return "$checked"
}
# window_has_icon ID: the window carries an icon for the window manager
# (_NET_WM_ICON), which Qt sets only when the window's icon is not null.
window_has_icon() {
    local said
    said="$(DISPLAY=":$display" xprop -id "$1" _NET_WM_ICON 2>&1)"
    grep -q 'Icon (' <<<"$said" || {
        echo "the window has no icon: ${said:0:200}" >&2
        return 1
    }
}
check "the window opens from /usr/bin/velkaro under Xvfb" window_opens
check "velkaro -reverse opens the window too" window_opens -reverse
window_check=window_has_icon
check "the installed window's icon is not null (PNG, without Qt's SVG plugin)" window_opens
window_check=""
# Were the toolkit to take its options, this would open no window on the display.
check "velkaro -reverse -style windows -platform offscreen opens the window on the display" \
    window_opens -reverse -style windows -platform offscreen

# The exporter: its own package, its service as an unprivileged user, and
# the client module that velkaro-report loads for --prometheus.
report_needs_the_exporter_package() {
    local said
    said="$(as_user velkaro-report --prometheus http://127.0.0.1:1 --query up 2>&1)"
    grep -q "needs libvelkaro-prometheus.so, which the package velkaro-exporter installs" <<<"$said" || {
        echo "$said" >&2
        return 1
    }
}
check "without velkaro-exporter, velkaro-report --prometheus says what is missing" \
    report_needs_the_exporter_package
check "apt-get install velkaro-exporter" apt_get install -y -qq "$exporter_deb"
check "velkaro-exporter --version" test "$(as_user velkaro-exporter --version)" = "velkaro-exporter $version"
check "man -w velkaro-exporter" test "$(man -w velkaro-exporter)" = /usr/share/man/man1/velkaro-exporter.1.gz
check "/etc/default/velkaro-exporter is a conffile" \
    grep -qx /etc/default/velkaro-exporter <(dpkg-query --control-show velkaro-exporter conffiles)
check "the service runs as a dynamic user without capabilities" \
    grep -qx "DynamicUser=yes" /lib/systemd/system/velkaro-exporter.service
check "the service keeps its state in its own StateDirectory" \
    grep -qx "StateDirectory=velkaro-exporter" /lib/systemd/system/velkaro-exporter.service
check "the alerting rules at /usr/share/velkaro-exporter/velkaro.rules.yml" \
    grep -q "alert: VelkaroNameNotRunning" /usr/share/velkaro-exporter/velkaro.rules.yml
if command -v promtool >/dev/null; then
    check "promtool check rules /usr/share/velkaro-exporter/velkaro.rules.yml" \
        promtool check rules /usr/share/velkaro-exporter/velkaro.rules.yml
fi
if command -v systemd-analyze >/dev/null; then
    check "systemd-analyze verify velkaro-exporter.service" \
        systemd-analyze verify /lib/systemd/system/velkaro-exporter.service
fi
exporter_serves() {
    local port body
    port=$((20000 + RANDOM % 20000))
    # As root: the process it serves is root's, whose descriptors an
    # unprivileged user cannot count on every kernel.
    env -i PATH=/usr/bin:/bin velkaro-exporter --listen "127.0.0.1:$port" VKPKGSLEEP 2>"$work/exporter.err" &
    local pid=$!
    for _ in $(seq 100); do
        body="$(curl -sf "http://127.0.0.1:$port/metrics" 2>/dev/null)" && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -q '^velkaro_process_threads{name="VKPKGSLEEP",' <<<"$body" || {
        cat "$work/exporter.err" >&2
        return 1
    }
}
check "velkaro-exporter serves a process from /usr/bin" exporter_serves
report_reaches_for_the_server() {
    local said
    said="$(as_user velkaro-report --prometheus http://127.0.0.1:1 --query up 2>&1)"
    grep -q "cannot reach the Prometheus server" <<<"$said" || {
        echo "$said" >&2
        return 1
    }
}
check "with velkaro-exporter, velkaro-report --prometheus asks the server" \
    report_reaches_for_the_server

# Remove them all; nothing of theirs may stay.
check "apt-get purge velkaro-exporter velkaro-window velkaro" \
    apt_get purge -y -qq velkaro-exporter velkaro-window velkaro
nothing_left() {
    local left=0 path
    for deb in "$console_deb" "$window_deb" "$exporter_deb"; do
        while read -r path; do
            path="${path#.}"
            case "$path" in
                */velkaro* | */org.velkaro.*) ;;
                *) continue ;;
            esac
            if [ -e "$path" ]; then
                echo "left behind: $path" >&2
                left=1
            fi
        done < <(dpkg-deb -c "$deb" | awk '{print $6}')
    done
    if dpkg-query -W -f='${Status}\n' velkaro velkaro-window velkaro-exporter 2>/dev/null | grep -q "ok installed"; then
        echo "still known to dpkg" >&2
        left=1
    fi
    [ "$left" -eq 0 ]
}
check "nothing is left behind" nothing_left

echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
