#!/usr/bin/env bash
# corvane.exe, the Windows window, under wine64 on a private Xvfb display,
# driven with xdotool the way a user drives it and looked at with
# window_probe.exe. Exits 77 (skipped) when wine64, Xvfb, xdotool or the
# Windows build is missing.
# Usage: wine_window_test.sh WINDOWS_BIN LINUX_CLI WINE_PREFIX CASE
#   CASE: layout | convert | stop | close | picker | crash | send | fault | checksum | installer
#         | installer-path | installer-again | installer-running
set -uo pipefail
windows_bin=$1 linux_cli=$2 prefix=$3 case_name=$4

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

wine=$(command -v wine64 || ls /usr/lib/wine/wine64 /usr/lib64/wine/wine64 2>/dev/null | head -n1)
[ -n "$wine" ] || skip "wine64 is not installed"
command -v Xvfb > /dev/null || skip "Xvfb is not installed"
command -v xdotool > /dev/null || skip "xdotool is not installed"
[ -r "$windows_bin/corvane.exe" ] || skip "the Windows build is missing (x86_64-w64-mingw32-g++-posix not installed?)"
[ -d "$prefix" ] || skip "the Wine prefix was not made"

work=$(mktemp -d)
xvfb_pid=
window_pid=
# The Wine session ends with the test: its desktop belongs to this test's
# display, which goes with it. (The prefix is shared with the other Wine
# tests, which ctest runs one after another.)
cleanup() {
    [ -n "$window_pid" ] && kill "$window_pid" 2> /dev/null
    WINEPREFIX=$prefix timeout 20 "$wine" wineboot -e > /dev/null 2>&1
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3> "$work/display"
mkdir "$work/screen"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp ${CORVANE_SCREENSHOT_FOLDER:+-fbdir "$work/screen"} > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
{ export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8; } 2> /dev/null

probe() { "$wine" "$windows_bin/window_probe.exe" "$@" 2> /dev/null | tr -d '\r'; }
windows_path() { echo "Z:${1//\//\\}"; }
report_file="$prefix/drive_c/users/$(id -un)/AppData/Local/Corvane/bugreport.txt"

# Starts the window (PROGRAM, or the build's corvane.exe) and waits until it shows.
start_window() {
    for attempt in 1 2; do
        "$wine" "${1:-$windows_bin/corvane.exe}" > "$work/window.log" 2>&1 &
        window_pid=$!
        window=
        for _ in $(seq 300); do
            window=$(xdotool search --onlyvisible --name '^UTF-8 Encoder/Decoder$' 2> /dev/null | head -n1)
            [ -n "$window" ] && break
            kill -0 "$window_pid" 2> /dev/null || break
            sleep 0.2
        done
        [ -n "$window" ] && break
        # A wineserver that an earlier step of the shared prefix began without
        # a display can leave the program no desktop to open its window on:
        # that server is stopped and the program started once more.
        wait "$window_pid"
        status=$?
        [ "$attempt" = 1 ] && timeout 20 "${wine%/*}/wineserver${wine##*/wine}" -k > /dev/null 2>&1
    done
    [ -n "$window" ] || fail "the window did not appear (the program ended with $status): $(cat "$work/window.log")"
    xdotool windowfocus --sync "$window"
}

# Waits until the progress label shows a final count; prints it.
wait_for_final_count() {
    for _ in $(seq 600); do
        local text
        text=$(probe controls | awk -F'|' '$1 == 112 { print $3 }')
        if [[ $text =~ ^Processed\ [0-9]+\ files\.$ ]]; then
            echo "$text"
            return 0
        fi
        sleep 0.2
    done
    fail "no final count; the window shows: $(probe controls)"
}

type_paths() {
    xdotool key alt+i
    xdotool type --delay 5 "$1"
    xdotool key alt+o
    xdotool type --delay 5 "$2"
}

control_line() { probe controls | awk -F'|' -v id="$1" '$1 == id'; }

# Waits until a line of the window's controls matches the (basic) regular
# expression $1; fails with $2 and what the window shows when it does not.
wait_for_controls() {
    for _ in $(seq 150); do
        probe controls | grep -q -- "$1" && return 0
        sleep 0.1
    done
    fail "$2: $(probe controls)"
}

# Keeps a picture of the screen (XWD, Xvfb's frame buffer) in
# $CORVANE_SCREENSHOT_FOLDER, when that is set.
snap() {
    [ -n "${CORVANE_SCREENSHOT_FOLDER:-}" ] || return 0
    mkdir -p "$CORVANE_SCREENSHOT_FOLDER"
    sleep 0.5
    cp "$work/screen/Xvfb_screen0" "$CORVANE_SCREENSHOT_FOLDER/$1.xwd"
}

wait_for_crash_dialog() {
    local dialog=
    for _ in $(seq 100); do
        dialog=$(probe crash-dialog) && break
        sleep 0.2
    done
    [ -n "$dialog" ] || fail "no crash dialog"
    echo "$dialog"
}

# Leaves the crash dialog with the given key; the window is usable again.
continue_after_crash() {
    xdotool windowfocus --sync "$(xdotool search --name '^Corvane$' | head -n1)" 2> /dev/null
    xdotool key "$1"
    for _ in $(seq 50); do probe crash-dialog > /dev/null || break; sleep 0.2; done
    probe crash-dialog > /dev/null && fail "the crash dialog did not go away on $1"
    control_line 111 | grep -q '|&Start|' || fail "Start is not back after $1: $(probe controls)"
    control_line 114 | grep -q enabled || fail "Close is not enabled after $1"
}

# The report of a run into a missing output folder: every section of the
# Linux report, in its order, and the raising frames named.
check_report_sections() {
    local report=$1
    for field in "======== Corvane bug report ========" "exception message  : Cannot create file" \
        "program            : Corvane" "ANSI code page   : 1252" "  rip    0x" "(this thread)" "(this process)" \
        "named from corvane.sym"; do
        grep -qF -- "$field" <<< "$report" || fail "the report lacks \"$field\""
    done
    local sections
    sections=$(grep -oE '^(stack where raised|registers where raised|code where raised|threads|modules|processes|hardware)' \
        <<< "$report" | head -n7 | tr '\n' ,)
    [ "$sections" = "stack where raised,registers where raised,code where raised,threads,modules,processes,hardware," ] ||
        fail "the report's sections: $sections"
    grep -qE '^  #[0-9]+ 0x[0-9a-f]+ corvane\.exe\+0x[0-9a-f]+ \(corvane::platform::OutputFile::' <<< "$report" ||
        fail "the raising frames are not named: $(grep -F '  #' <<< "$report" | head -n5)"
    grep -qE '^  #[0-9]+ 0x[0-9a-f]+ corvane\.exe\+0x[0-9a-f]+ \(corvane::engine::RunFiles' <<< "$report" ||
        fail "the run's frame is not named"
    # The code at the throw: the bytes, the line after the call marked.
    grep -qE '^code where raised, at corvane\.exe\+0x[0-9a-f]+:$' <<< "$report" || fail "no code where raised"
    grep -qE '^> 0x[0-9a-f]+ ( [0-9a-f]{2}){8}$' <<< "$report" || fail "no code bytes at the throw"
    grep -qE '^  thread [0-9]+  started at 0x[0-9a-f]+ corvane\.exe\+0x[0-9a-f]+ \(' <<< "$report" ||
        fail "no thread with its start address"
    grep -qE '^  0x[0-9a-f]+  size 0x[0-9a-f]+  .*\\corvane\.exe  version 1\.0\.0\.0$' <<< "$report" ||
        fail "the program is not among the modules with base, size and version"
    grep -qE '^  process [0-9]+  corvane\.exe  \(this process\)$' <<< "$report" || fail "no processes"
    grep -qE '^  logical cores    : [1-9]' <<< "$report" || fail "no hardware"
    return 0
}


# The installer and what it leaves: the user's PATH read and written through
# .reg files, which keep the value's type and every character.
msi=$(ls "$windows_bin"/Corvane-*.msi 2> /dev/null | head -n1)
programs="$prefix/drive_c/users/$(id -un)/AppData/Local/Programs/Corvane"
installed_folder='C:\users\'"$(id -un)"'\AppData\Local\Programs\Corvane\'
shortcut="$prefix/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Corvane.lnk"
app_path='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\corvane-cli.exe'
require_installer() { [ -n "$msi" ] || skip "the installer was not made (wixl not installed?)"; }
install() { timeout 120 "$wine" msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i failed with $?"; }

# Prints the user's PATH as TYPE|TEXT, or "-" when there is none.
user_path() {
    rm -f "$work/env.reg"
    "$wine" regedit /e "$(windows_path "$work/env.reg")" 'HKEY_CURRENT_USER\Environment' > /dev/null 2>&1
    local line
    line=$(iconv -f UTF-16 -t UTF-8 "$work/env.reg" 2> /dev/null | tr -d '\r' | sed -e ':a' -e '/\\$/N; s/\\\n  //; ta' |
        grep -i '^"PATH"=')
    case $line in
    '') echo - ;;
    *=hex\(2\):*)
        local bytes=${line#*hex(2):}
        bytes=${bytes%00,00}
        printf 'REG_EXPAND_SZ|'
        [ -z "$bytes" ] || printf "$(sed 's/,$//; s/^/\\x/; s/,/\\x/g' <<< "$bytes")" | iconv -f UTF-16LE -t UTF-8
        echo
        ;;
    *)
        local text=${line#*=\"}
        text=${text%\"}
        printf 'REG_SZ|%s\n' "$(sed 's/\\\\/\x01/g; s/\\"/"/g; s/\x01/\\/g' <<< "$text")"
        ;;
    esac
}

# Sets the user's PATH to TYPE|TEXT, or removes it for "-".
set_user_path() {
    local data
    case $1 in
    -) data=- ;;
    REG_EXPAND_SZ\|*)
        data=hex\(2\):$({ printf '%s' "${1#*|}" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; } |
            od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
        ;;
    REG_SZ\|*) data=\"$(sed 's/\\/\\\\/g; s/"/\\"/g' <<< "${1#*|}")\" ;;
    esac
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Environment]\r\n"PATH"=%s\r\n' "$data" |
        iconv -f UTF-8 -t UTF-16 > "$work/set.reg"
    # regedit now and then returns without a word while the prefix's server
    # is still starting; what counts is the value read back.
    local attempt
    for attempt in 1 2 3; do
        "$wine" regedit /s "$(windows_path "$work/set.reg")" > /dev/null 2>&1
        [ "$(user_path)" = "$1" ] && return 0
        sleep 1
    done
    fail "could not set PATH to $1: $(user_path)"
}

# Fails unless the installed programs, their Start-menu entry and App Paths entry are there.
expect_installed() {
    [ -f "$programs/corvane.exe" ] && [ -f "$programs/corvane-cli.exe" ] || fail "$1: the programs are not installed"
    [ -f "$shortcut" ] || fail "$1: no Start-menu entry"
    "$wine" reg query "$app_path" 2> /dev/null | grep -qi 'corvane-cli.exe' || fail "$1: corvane-cli.exe has no App Paths entry"
}

expect_removed() {
    [ ! -e "$programs" ] || fail "$1: left after uninstalling: $(ls -A "$programs")"
    [ ! -e "$shortcut" ] || fail "$1: the Start-menu entry is left after uninstalling"
    "$wine" reg query "$app_path" > /dev/null 2>&1 && fail "$1: the App Paths entry is left after uninstalling"
    "$wine" reg query 'HKCU\Software\Corvane' > /dev/null 2>&1 && fail "$1: HKCU\\Software\\Corvane is left after uninstalling"
    return 0
}

case $case_name in
layout)
    start_window
    # The designed places at 96 dpi; each label at least its designed size.
    expected="client|554,342|visible
100|Static|Operation|24,24,
101|Button| &decode from UTF-8|26,49,168,21|enabled tabstop checked focus
102|Button| &encode to UTF-8|200,49,161,21|enabled
103|Button| convert from unicode to &ansi|26,89,207,21|enabled
104|Static||379,10,163,65|enabled
105|Static|&Input folder|24,128,
106|Edit||24,147,492,21|enabled tabstop
107|Button|...|516,147,21,21|enabled
108|Static|&Output folder|24,184,
109|Edit||24,203,492,21|enabled tabstop
110|Button|...|516,203,21,21|enabled
111|Button|&Start|24,241,75,25|enabled tabstop
112|Static|...|112,246,
113|Static||24,272,513,18|enabled
114|Button|&Close|462,304,75,25|enabled tabstop"
    actual=$(probe controls | sed -E 's/^(10[058]|112)(\|[^|]*\|[^|]*\|[0-9]+,[0-9]+,).*/\1\2/')
    [ "$actual" = "$expected" ] || fail "layout differs:$(diff <(echo "$expected") <(echo "$actual"))"
    # Tab visits the radio group, the two fields, Start and Close, in that order.
    order=
    for _ in 1 2 3 4 5; do
        xdotool key Tab
        order+="$(probe controls | awk -F'|' '/ focus$/ { print $1 }') "
    done
    [ "$order" = "106 109 111 114 101 " ] || fail "tab order: $order"
    xdotool key alt+o
    [ "$(probe controls | awk -F'|' '/ focus$/ { print $1 }')" = 109 ] || fail "Alt+O does not reach the output field"
    xdotool key alt+e
    control_line 102 | grep -q checked || fail "Alt+E does not select encode"
    xdotool key alt+c
    wait "$window_pid" || true
    ;;
convert)
    mkdir -p "$work/in" "$work/out-window" "$work/out-linux"
    printf 'caf\xc3\xa9 \xe2\x82\xac \xc4\x81 \xe6\x97\xa5\r\n' > "$work/in/western.txt"
    printf '\xef\xbb\xbfbroken \xc3 \xed\xa0\x80 end' > "$work/in/broken.txt"
    head -c 300000 /dev/urandom > "$work/in/random.bin"
    printf '' > "$work/in/empty.txt"
    mkdir "$work/in/sub"
    start_window
    type_paths "$(windows_path "$work/in")\\*" "$(windows_path "$work/out-window")"
    for operation in encode decode; do
        rm -f "$work"/out-window/* "$work"/out-linux/*
        xdotool key "alt+${operation:0:1}" alt+s
        count=$(wait_for_final_count)
        [ "$count" = "Processed 4 files." ] || fail "$operation: $count"
        "$linux_cli" --$operation --code-page 1252 "$work/in/*" "$work/out-linux" > /dev/null ||
            fail "the Linux tool failed"
        diff -r "$work/out-linux" "$work/out-window" || fail "$operation: the window wrote other bytes than the Linux tool"
        control_line 111 | grep -q '|&Start|' || fail "Start is not back after the run"
        control_line 114 | grep -q enabled || fail "Close is not enabled after the run"
    done
    xdotool key alt+c
    wait "$window_pid" || true
    ;;
stop)
    mkdir -p "$work/in" "$work/out"
    # Random bytes are the slowest input to decode: a run lasts seconds, so
    # the Stop lands inside it.
    head -c 100000000 /dev/urandom > "$work/in/big1.txt"
    for name in 2 3 4 5 6; do ln "$work/in/big1.txt" "$work/in/big$name.txt"; done
    start_window
    type_paths "$(windows_path "$work/in")\\*" "$(windows_path "$work/out")"
    xdotool key alt+s
    wait_for_controls '^111|Button|&Stop|' "Start did not become Stop"
    control_line 114 | grep -q '^114|Button|&Close|.*|disabled' || fail "Close is not disabled during the run"
    xdotool key alt+s
    count=$(wait_for_final_count)
    [[ $count =~ ^Processed\ ([0-5])\ files\.$ ]] || fail "the run was not stopped: $count"
    [ "$(ls "$work/out" | wc -l)" = "${BASH_REMATCH[1]}" ] || fail "$count but $(ls "$work/out" | wc -l) files written"
    # A new run after a stopped one converts everything.
    xdotool key alt+s
    [ "$(wait_for_final_count)" = "Processed 6 files." ] || fail "the run after Stop did not convert every file"
    xdotool key alt+c
    wait "$window_pid" || true
    ;;
close)
    # The close box during a run: the window stays, counting, the run does not
    # stop, and the program ends after the last file.
    mkdir -p "$work/in" "$work/out"
    head -c 100000000 /dev/urandom > "$work/in/big1.txt"
    for name in 2 3 4 5 6; do ln "$work/in/big1.txt" "$work/in/big$name.txt"; done
    start_window
    type_paths "$(windows_path "$work/in")\\*" "$(windows_path "$work/out")"
    xdotool key alt+s
    wait_for_controls '^111|Button|&Stop|' "the run did not start"
    probe close || fail "the window did not take the close request"
    probe controls | grep -q '^client|554,342|visible$' || fail "the window left the screen: $(probe controls | head -n1)"
    kill -0 "$window_pid" 2> /dev/null || fail "the program ended before the run"
    for _ in $(seq 300); do kill -0 "$window_pid" 2> /dev/null || break; sleep 0.2; done
    kill -0 "$window_pid" 2> /dev/null && fail "the program did not end after the run"
    [ "$(ls "$work/out" | wc -l)" = 6 ] || fail "closing stopped the run: $(ls "$work/out" | wc -l) of 6 files"
    [ "$(stat -c %s "$work/out/big6.txt")" -gt 0 ] || fail "the last file was not written"
    ;;
crash)
    mkdir -p "$work/in"
    echo text > "$work/in/a.txt"
    # A link at the report file's name is replaced, never written through.
    mkdir -p "$(dirname "$report_file")"
    rm -rf "$report_file"
    echo "someone else's file" > "$work/victim"
    ln -s "$work/victim" "$report_file"
    before=0
    start_window
    type_paths "$(windows_path "$work/in")\\*" "$(windows_path "$work/missing")"
    xdotool key alt+s
    dialog=$(wait_for_crash_dialog)
    for choice in "send bug report" "show bug report" "continue application" "restart application" \
        "close application"; do
        grep -qF "|$choice|" <<< "$dialog" || fail "the crash dialog has no \"$choice\": $dialog"
    done
    grep -qF 'An error occurred in the application.' <<< "$dialog" || fail "no error text: $dialog"
    grep -qF 'Cannot create file' <<< "$dialog" || fail "the dialog does not name the error: $dialog"
    [ -f "$report_file" ] && [ ! -L "$report_file" ] || fail "no report file of its own at $report_file"
    [ "$(cat "$work/victim")" = "someone else's file" ] || fail "the report was written through a link"
    grep -q "someone else" "$report_file" && fail "the linked file's content was copied into the report file"
    [ "$(stat -c %s "$report_file")" -gt "$before" ] || fail "nothing was appended to bugreport.txt"
    report=$(tr -d '\r' < "$report_file")
    check_report_sections "$report"
    [ "$(stat -c %s "$report_file")" -lt 100000 ] || fail "bugreport.txt has grown past 100,000 bytes"
    # Escape means "continue application": the window is usable again.
    continue_after_crash Escape
    # Once more, continued with Return (the default button); the file then
    # holds both reports.
    reports=$(grep -c '^======== Corvane bug report ========' "$report_file")
    xdotool windowfocus --sync "$window"
    xdotool key alt+s
    wait_for_crash_dialog > /dev/null
    [ "$(grep -c '^======== Corvane bug report ========' "$report_file")" = $((reports + 1)) ] ||
        fail "the second report was not appended"
    continue_after_crash Return
    mkdir "$work/missing"
    xdotool windowfocus --sync "$window"
    xdotool key alt+s
    [ "$(wait_for_final_count)" = "Processed 1 files." ] || fail "no run after continue"
    xdotool key alt+c
    wait "$window_pid" || true
    ;;
send)
    # "show bug report" and "send bug report" on the crash dialog, the mail
    # program a stand-in that notes what it was given. The Simple MAPI of Wine
    # hands the mail to the desktop's mail program, as the mailto: fallback does.
    mkdir -p "$work/in" "$work/bin"
    echo text > "$work/in/a.txt"
    for program in xdg-email xdg-open; do
        printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >> "%s/mail.log"\n' "$work" > "$work/bin/$program"
        chmod +x "$work/bin/$program"
    done
    export PATH="$work/bin:$PATH"
    # Wine's mail hand-over tries /usr/bin/open first, which on Linux is no mail program.
    "$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /d xdg-email /f > /dev/null 2>&1
    start_window
    type_paths "$(windows_path "$work/in")\\*" "$(windows_path "$work/missing")"
    xdotool key alt+s
    wait_for_crash_dialog > /dev/null
    click() { xdotool mousemove $(probe locate "$1" "$2") click 1; }
    # The viewer: centred on the crash dialog, its text area following a resize.
    click Corvane "show bug report"
    timeout 30 xdotool search --sync --onlyvisible --name '^bug report$' > /dev/null || fail "no report viewer"
    centre() { awk -F'[|,]' 'NR == 1 { print $3 + int($5 / 2), $4 + int($6 / 2) }' <<< "$1"; }
    owner_centre=$(centre "$(probe window Corvane)")
    viewer_centre=$(centre "$(probe window 'bug report')")
    # Centred to the pixel, give or take the rounding of odd sizes.
    read -r ox oy <<< "$owner_centre"
    read -r vx vy <<< "$viewer_centre"
    ((${ox:-0} - ${vx:-9} <= 1 && ${vx:-9} - ${ox:-0} <= 1 && ${oy:-0} - ${vy:-9} <= 1 && ${vy:-9} - ${oy:-0} <= 1)) ||
        fail "the viewer is not centred on the dialog: $viewer_centre, the dialog $owner_centre"
    probe window 'bug report' | grep -qF 'exception message  : Cannot create file' || fail "the viewer does not show the report"
    xdotool windowsize "$(xdotool search --name '^bug report$' | head -n1)" 900 640
    for _ in $(seq 50); do
        # The text area's place, at the end of its (many-lined) text.
        text_area=$(probe window 'bug report' | grep -oE '\|0,0,[0-9]+,[0-9]+\|' | tr -d '|')
        [[ $text_area == 0,0,9* ]] && break
        sleep 0.2
    done
    client=$(probe window 'bug report' | awk -F'[|,]' 'NR == 1 { print $5 }')
    [[ $text_area =~ ^0,0,([0-9]+),([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 850 ] && [ "${BASH_REMATCH[2]}" -gt 560 ] ||
        fail "the text area did not follow the resize to 900x640: $text_area (window $client wide)"
    xdotool key Escape
    for _ in $(seq 50); do probe window 'bug report' > /dev/null || break; sleep 0.2; done
    probe window 'bug report' > /dev/null && fail "Escape did not close the viewer"
    # The send assistant's three pages.
    click Corvane "send bug report"
    timeout 30 xdotool search --sync --onlyvisible --name '^Send Assistant$' > /dev/null || fail "no send assistant"
    page() { probe window 'Send Assistant' | awk -F'|' '$1 == 200 { print $3 }'; }
    # Waits for the page with the given title after a key.
    wait_for_page() {
        for _ in $(seq 50); do
            [ "$(page)" = "$1" ] && return 0
            sleep 0.2
        done
        fail "the assistant shows \"$(page)\", not \"$1\""
    }
    wait_for_page "Contact Information"
    probe window 'Send Assistant' | grep -q '^201|Static|your name:|' || fail "no name field"
    probe window 'Send Assistant' | grep -q '^203|Static|your e-mail:|' || fail "no e-mail field"
    snap contact
    # A name and an address with letters beyond ASCII, which xdotool cannot
    # type into Wine: set as the field's text.
    probe set-text 'Send Assistant' 202 'Zo%C3%AB Dupont'
    probe set-text 'Send Assistant' 204 'zo%C3%AB@ex%C3%A4mple.org'
    xdotool key alt+n
    wait_for_page "Error Details"
    probe window 'Send Assistant' | grep -qF 'What were you doing when the error occurred?' || fail "no question"
    xdotool type --delay 20 'converting into a folder that is not there'
    snap details
    xdotool key alt+n
    wait_for_page "Screenshot Configuration"
    probe window 'Send Assistant' | grep -q "^207|Button|attach a screenshot of the program's window|.*enabled" ||
        fail "no screenshot choice: $(probe window 'Send Assistant')"
    xdotool key space
    probe window 'Send Assistant' | grep -q '^207|.* checked' || fail "the screenshot choice is not checked"
    snap screenshot
    xdotool key alt+f
    for _ in $(seq 100); do [ -s "$work/mail.log" ] && break; sleep 0.2; done
    [ -s "$work/mail.log" ] || fail "the mail program was not started; $(probe window Corvane)"
    grep -qiE 'subject=bug(%20| )report|^bug report$' "$work/mail.log" || fail "the mail's subject: $(cat "$work/mail.log")"
    mail_folder="$(dirname "$report_file")/mail"
    attached=$(tr -d '\r' < "$mail_folder/bugreport.txt")
    head -n3 <<< "$attached" | grep -qxF 'contact name       : Zoë Dupont' || fail "the attached report: $(head -n3 <<< "$attached")"
    head -n3 <<< "$attached" | grep -qxF 'contact e-mail     : zoë@exämple.org' || fail "no e-mail in the attached report"
    grep -qxF 'converting into a folder that is not there' <<< "$attached" || fail "no error details in the attached report"
    grep -qF '======== Corvane bug report ========' <<< "$attached" || fail "no report in the attachment"
    # screenshot.png: a PNG of 8-bit colour with a palette (bit depth 8, colour type 3).
    [ "$(head -c 8 "$mail_folder/screenshot.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "screenshot.png is no PNG"
    [ "$(od -An -j24 -N2 -tu1 "$mail_folder/screenshot.png" | tr -s ' ')" = " 8 3" ] || fail "screenshot.png is not 8-bit colour"
    continue_after_crash Escape
    xdotool key alt+c
    wait "$window_pid" || true
    "$wine" reg delete 'HKCU\Software\Wine\WineBrowser' /v Mailers /f > /dev/null 2>&1
    ;;
fault)
    # An access violation on a thread of the program: the report holds the
    # fault's registers and code, then the program ends whatever the choice.
    rm -f "$report_file"
    start_window
    probe fault || fail "no thread could be started in the program"
    # The dialog may be found before its text is complete: read it again a while.
    dialog=
    for _ in $(seq 25); do
        dialog=$(wait_for_crash_dialog)
        grep -qF 'The program stopped at address 0x' <<< "$dialog" && break
        sleep 0.2
    done
    grep -qF 'The program stopped at address 0x' <<< "$dialog" || fail "no fault in the crash dialog: $dialog"
    report=$(tr -d '\r' < "$report_file")
    for field in "exception class    : system exception 0xc0000005" "registers where raised (at the fault):" \
        "  rip    0x" "threads:" "modules:" "processes:" "hardware:"; do
        grep -qF -- "$field" <<< "$report" || fail "the fault's report lacks \"$field\""
    done
    grep -qE '^  #0 0x[0-9a-f]+ msvcrt\.dll\+0x[0-9a-f]+' <<< "$report" || fail "the fault's stack: $report"
    grep -qE '^code where raised, at msvcrt\.dll\+0x[0-9a-f]+:$' <<< "$report" || fail "no code where the fault was"
    grep -qE '^> 0x[0-9a-f]+ ( [0-9a-f]{2}){8}$' <<< "$report" || fail "no code bytes at the fault"
    [ "$(grep -c '^  thread [0-9]' <<< "$report")" -ge 2 ] || fail "the window's thread is not among the threads"
    continue_key_window=$(xdotool search --name '^Corvane$' | head -n1)
    xdotool windowfocus --sync "$continue_key_window" 2> /dev/null
    xdotool key Return
    wait "$window_pid"
    [ $? = 1 ] || fail "the program went on after the fault"
    window_pid=
    ;;
picker)
    # The input field's button opens the system's folder picker in the folder
    # part of the field; the chosen folder replaces the text, without a
    # trailing separator.
    mkdir -p "$work/pick/inner"
    start_window
    xdotool key alt+i
    xdotool type --delay 5 "$(windows_path "$work/pick")\\*.txt"
    xdotool mousemove --window "$window" 526 157 click 1
    timeout 30 xdotool search --sync --onlyvisible --name '^Select Folder$' > /dev/null || fail "no folder picker"
    sleep 0.5
    xdotool type --delay 10 inner
    xdotool key Return
    expected="$(windows_path "$work/pick/inner")"
    for _ in $(seq 50); do
        field=$(control_line 106 | cut -d'|' -f3)
        [ "$field" = "$expected" ] && break
        sleep 0.2
    done
    [ "$field" = "$expected" ] || fail "the field shows \"$field\" after choosing $expected"
    xdotool key alt+c
    wait "$window_pid" || true
    ;;
checksum)
    # A program file changed after the build (here its last byte, outside
    # anything loaded) refuses to start.
    cp "$windows_bin/corvane.exe" "$work/corvane.exe"
    size=$(stat -c %s "$work/corvane.exe")
    printf '\x5a' | dd of="$work/corvane.exe" bs=1 seek=$((size - 1)) conv=notrunc status=none
    cmp -s "$windows_bin/corvane.exe" "$work/corvane.exe" && printf '\x00' |
        dd of="$work/corvane.exe" bs=1 seek=$((size - 1)) conv=notrunc status=none
    "$wine" "$work/corvane.exe" > /dev/null 2>&1 &
    damaged_pid=$!
    message=
    for _ in $(seq 100); do
        message=$(probe crash-dialog) && break
        sleep 0.2
    done
    grep -qF 'The file "corvane.exe" seems to be corrupt!' <<< "$message" || fail "no corruption message: $message"
    xdotool search --name '^UTF-8 Encoder/Decoder$' > /dev/null && fail "the damaged program opened its window"
    xdotool key --window "$(xdotool search --name '^Corvane$' | head -n1)" Return
    xdotool key Return
    wait "$damaged_pid"
    [ $? = 1 ] || fail "the damaged program did not end with status 1"
    # The intact file starts.
    start_window
    xdotool key alt+c
    wait "$window_pid" || true
    ;;
installer)
    require_installer
    if command -v msiinfo > /dev/null; then
        properties=$(msiinfo export "$msi" Property)
        grep -qP '^ProductVersion\t1\.0\.0\.0' <<< "$properties" || fail "no product version in the installer"
        grep -qP '^Manufacturer\t' <<< "$properties" || fail "no publisher in the installer"
    fi
    set_user_path 'REG_EXPAND_SZ|C:\before'
    install
    [ "$(user_path)" = "REG_EXPAND_SZ|C:\\before;$installed_folder" ] || fail "the user's PATH after installing: $(user_path)"
    expect_installed "installed"
    mkdir -p "$work/in" "$work/out"
    printf 'caf\xc3\xa9' > "$work/in/a.txt"
    out=$("$wine" "$programs/corvane-cli.exe" --decode --code-page 1252 "$(windows_path "$work/in")\\*" \
        "$(windows_path "$work/out")" | tr -d '\r')
    [ "$out" = "Processed 1 files." ] || fail "the installed corvane-cli.exe: $out"
    [ "$(od -An -tx1 "$work/out/a.txt" | tr -d ' ')" = 636166e9 ] || fail "the installed tool wrote other bytes"
    start_window "$programs/corvane.exe"
    xdotool key alt+c
    wait "$window_pid" || true
    window_pid=
    timeout 120 "$wine" msiexec /x "$(windows_path "$msi")" /qn || fail "msiexec /x failed with $?"
    expect_removed "removed"
    [ "$(user_path)" = 'REG_EXPAND_SZ|C:\before' ] || fail "the user's PATH after uninstalling: $(user_path)"
    set_user_path -
    ;;
installer-path)
    # The user's PATH before installing > after installing > as another program changed it
    # meanwhile (empty: unchanged) > after uninstalling. Each TYPE|TEXT, or "-" for no PATH;
    # {F} is the install folder as the installer writes it, {U} the user's name.
    require_installer
    cases=(
        '->REG_EXPAND_SZ|{F}>>-'
        'REG_EXPAND_SZ|>REG_EXPAND_SZ|{F}>>REG_EXPAND_SZ|'
        'REG_EXPAND_SZ|C:\before>REG_EXPAND_SZ|C:\before;{F}>>REG_EXPAND_SZ|C:\before'
        'REG_EXPAND_SZ|C:\before;>REG_EXPAND_SZ|C:\before;{F}>>REG_EXPAND_SZ|C:\before;'
        'REG_SZ|C:\before>REG_SZ|C:\before;{F}>>REG_SZ|C:\before'
        'REG_EXPAND_SZ|%SystemRoot%\system32;C:\Program Files\日本語 ツール>REG_EXPAND_SZ|%SystemRoot%\system32;C:\Program Files\日本語 ツール;{F}>>REG_EXPAND_SZ|%SystemRoot%\system32;C:\Program Files\日本語 ツール'
        'REG_EXPAND_SZ|C:\a;{F};C:\b>REG_EXPAND_SZ|C:\a;{F};C:\b>>REG_EXPAND_SZ|C:\a;{F};C:\b'
        'REG_EXPAND_SZ|C:\a;c:\USERS\{U}\appdata\local\programs\CORVANE>REG_EXPAND_SZ|C:\a;c:\USERS\{U}\appdata\local\programs\CORVANE>>REG_EXPAND_SZ|C:\a;c:\USERS\{U}\appdata\local\programs\CORVANE'
        'REG_EXPAND_SZ|"C:\users\{U}\AppData\Local\Programs\Corvane">REG_EXPAND_SZ|"C:\users\{U}\AppData\Local\Programs\Corvane">>REG_EXPAND_SZ|"C:\users\{U}\AppData\Local\Programs\Corvane"'
        'REG_EXPAND_SZ|%LOCALAPPDATA%\Programs\Corvane\>REG_EXPAND_SZ|%LOCALAPPDATA%\Programs\Corvane\>>REG_EXPAND_SZ|%LOCALAPPDATA%\Programs\Corvane\'
        'REG_EXPAND_SZ|C:\before>REG_EXPAND_SZ|C:\before;{F}>REG_EXPAND_SZ|C:\first;C:\before;{F};C:\after>REG_EXPAND_SZ|C:\first;C:\before;C:\after'
        'REG_EXPAND_SZ|C:\before>REG_EXPAND_SZ|C:\before;{F}>REG_EXPAND_SZ|{F};C:\before;C:\after>REG_EXPAND_SZ|C:\before;C:\after'
        'REG_EXPAND_SZ|>REG_EXPAND_SZ|{F}>REG_EXPAND_SZ|{F};C:\after>REG_EXPAND_SZ|C:\after'
        '->REG_EXPAND_SZ|{F}>REG_EXPAND_SZ|C:\first;{F}>REG_EXPAND_SZ|C:\first'
        'REG_EXPAND_SZ|>REG_EXPAND_SZ|{F}>REG_EXPAND_SZ|C:\first;{F}>REG_EXPAND_SZ|C:\first'
        'REG_EXPAND_SZ|C:\before;>REG_EXPAND_SZ|C:\before;{F}>REG_EXPAND_SZ|C:\before;{F};C:\after>REG_EXPAND_SZ|C:\before;C:\after'
        'REG_EXPAND_SZ|C:\before>REG_EXPAND_SZ|C:\before;{F}>REG_EXPAND_SZ|C:\before;c:\users\{U}\appdata\local\programs\corvane>REG_EXPAND_SZ|C:\before'
    )
    for row in "${cases[@]}"; do
        row=${row//\{F\}/$installed_folder}
        IFS='>' read -r before installed changed after <<< "${row//\{U\}/$(id -un)}"
        set_user_path "$before"
        install
        [ "$(user_path)" = "$installed" ] || fail "PATH $before, after installing: $(user_path) instead of $installed"
        [ -z "$changed" ] || set_user_path "$changed"
        timeout 120 "$wine" msiexec /x "$(windows_path "$msi")" /qn || fail "PATH $before: msiexec /x failed with $?"
        [ "$(user_path)" = "$after" ] ||
            fail "PATH $before${changed:+, then $changed}, after uninstalling: $(user_path) instead of $after"
        expect_removed "PATH $before"
    done
    set_user_path -
    ;;
installer-again)
    # Steps that meet an installed copy or fail, from PATH C:\before > PATH after them (the
    # entry once while installed, none after a failed install) > whether to uninstall then
    # (main) or not (-). Steps: install, repair, failing and failing-repair (a copy of the
    # installer with a step after the PATH step that fails: it runs the installed
    # corvane-cli.exe with an unknown option), and failing-uninstall (the same after the
    # PATH step of an uninstall, which leaves the programs installed).
    require_installer
    command -v msibuild > /dev/null || skip "msibuild is not installed"
    cp "$msi" "$work/failing.msi"
    msibuild "$work/failing.msi" \
        -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES
            ('FailAfterPath', 1058, 'INSTALLDIR', '\"[INSTALLDIR]corvane-cli.exe\" --no-such-option')" \
        -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('FailAfterPath', 5040)" \
        -s "Installation Database" Corvane "x64;1033" "{6C1D4E5B-2E3F-4071-9B8C-AD1E2F3A4B5C}" ||
        fail "msibuild could not make the failing installer"
    cp "$msi" "$work/failing-removal.msi"
    msibuild "$work/failing-removal.msi" \
        -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES
            ('FailAfterPathRemoval', 1058, 'INSTALLDIR', '\"[INSTALLDIR]corvane-cli.exe\" --no-such-option')" \
        -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES
            ('FailAfterPathRemoval', 'REMOVE~=\"ALL\" AND FAIL_REMOVAL', 3000)" ||
        fail "msibuild could not make the installer whose uninstall fails"
    msiexec_on() { timeout 120 "$wine" msiexec /i "$(windows_path "$1")" "${@:2}" /qn > /dev/null 2>&1; }
    run_step() {
        case $1 in
        install) install ;;
        repair) msiexec_on "$msi" REINSTALL=ALL REINSTALLMODE=vomus || fail "the repair failed with $?" ;;
        failing) msiexec_on "$work/failing.msi" && fail "the install with a failing step reported success" ;;
        failing-repair)
            msiexec_on "$work/failing.msi" REINSTALL=ALL REINSTALLMODE=vomus &&
                fail "the repair with a failing step reported success"
            ;;
        failing-uninstall)
            msiexec_on "$work/failing-removal.msi" || fail "installing the copy to fail its uninstall failed with $?"
            timeout 120 "$wine" msiexec /x "$(windows_path "$work/failing-removal.msi")" FAIL_REMOVAL=1 /qn \
                > /dev/null 2>&1 && fail "the uninstall with a failing step reported success"
            expect_installed "after the failed uninstall"
            ;;
        esac
        return 0
    }
    cases=(
        'install repair>REG_EXPAND_SZ|C:\before;{F}>main'
        'failing>REG_EXPAND_SZ|C:\before>-'
        'install failing-repair>REG_EXPAND_SZ|C:\before;{F}>main'
        'failing-uninstall>REG_EXPAND_SZ|C:\before;{F}>main'
    )
    for row in "${cases[@]}"; do
        IFS='>' read -r steps expected uninstaller <<< "${row//\{F\}/$installed_folder}"
        set_user_path 'REG_EXPAND_SZ|C:\before'
        for step in $steps; do run_step "$step"; done
        [ "$(user_path)" = "$expected" ] || fail "$steps: the user's PATH: $(user_path) instead of $expected"
        case $uninstaller in
        main) timeout 120 "$wine" msiexec /x "$(windows_path "$msi")" /qn || fail "$steps: msiexec /x failed with $?" ;;
        esac
        [ "$(user_path)" = 'REG_EXPAND_SZ|C:\before' ] || fail "$steps: the user's PATH after uninstalling: $(user_path)"
        expect_removed "$steps"
    done
    set_user_path -
    ;;
installer-running)
    # An uninstall while an installed program runs ends with msiexec's failure (1603; the
    # shell sees its low byte), the message in the log, and nothing removed; once the
    # program is closed, the uninstall removes everything.
    require_installer
    cases=(window cli)
    for program in "${cases[@]}"; do
        set_user_path 'REG_EXPAND_SZ|C:\before'
        install
        case $program in
        window)
            start_window "$programs/corvane.exe"
            name=corvane.exe
            ;;
        cli)
            # Converts standard input, a pipe this script holds open (fd 4) until the tool should end.
            rm -f "$work/stdin"
            mkfifo "$work/stdin"
            "$wine" "$programs/corvane-cli.exe" --decode --code-page 1252 - - < "$work/stdin" > /dev/null 2>&1 &
            cli_pid=$!
            exec 4> "$work/stdin"
            printf 'caf\xc3\xa9\n' >&4
            name=corvane-cli.exe
            for _ in $(seq 100); do pgrep -f 'Corvane/corvane-cli\.exe' > /dev/null && break; sleep 0.1; done
            sleep 1
            ;;
        esac
        rm -f "$work/uninstall.log"
        timeout 120 "$wine" msiexec /x "$(windows_path "$msi")" /qn /l*v "$(windows_path "$work/uninstall.log")"
        status=$?
        [ "$status" = $((1603 % 256)) ] || fail "$program running: msiexec /x ended with $status, not 1603"
        grep -qF "Corvane is running ($name). Close it and run the uninstall again; nothing has been removed." \
            "$work/uninstall.log" || fail "$program running: no message in the log: $(grep -i corvane "$work/uninstall.log")"
        expect_installed "$program running, after the refused uninstall"
        [ "$(user_path)" = "REG_EXPAND_SZ|C:\\before;$installed_folder" ] ||
            fail "$program running: the user's PATH after the refused uninstall: $(user_path)"
        case $program in
        window)
            xdotool windowfocus --sync "$window"
            xdotool key alt+c
            wait "$window_pid" || true
            window_pid=
            ;;
        cli)
            exec 4>&-
            wait "$cli_pid" || fail "corvane-cli.exe ended with $? at the end of its input"
            ;;
        esac
        timeout 120 "$wine" msiexec /x "$(windows_path "$msi")" /qn || fail "$program closed: msiexec /x failed with $?"
        expect_removed "$program closed"
        [ "$(user_path)" = 'REG_EXPAND_SZ|C:\before' ] || fail "$program closed: the user's PATH: $(user_path)"
    done
    set_user_path -
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
