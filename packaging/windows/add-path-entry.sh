#!/usr/bin/env bash
# Adds the install folder to the user's PATH in an installer made by wixl,
# which has no element for it: an Environment table row that appends
# [INSTALLDIR] to PATH on install and takes it out again on removal, and the
# two standard actions that apply such rows.
# Usage: add-path-entry.sh INSTALLER.msi COMPONENT
set -euo pipefail
msi=$1
component=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Name "=-PATH": set on install, removed with the component; "[~];" appends
# to the user's existing value instead of replacing it.
printf 'Environment\tName\tValue\tComponent_\r\ns72\tl255\tS255\ts72\r\nEnvironment\tEnvironment\r\n' \
    > "$work/Environment.idt"
printf 'InstallFolderOnPath\t=-PATH\t[~];[INSTALLDIR]\t%s\r\n' "$component" >> "$work/Environment.idt"

msiinfo export "$msi" InstallExecuteSequence > "$work/InstallExecuteSequence.idt"
printf 'RemoveEnvironmentStrings\t\t3300\r\nWriteEnvironmentStrings\t\t5200\r\n' >> "$work/InstallExecuteSequence.idt"

(cd "$work" && msibuild "$msi" -i Environment.idt -i InstallExecuteSequence.idt)
