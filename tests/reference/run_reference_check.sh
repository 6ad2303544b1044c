#!/usr/bin/env bash
# The code-page reference check: runs the Windows reference program under Wine
# and our layer's program on the same inputs, and compares.
#
#   run_reference_check.sh <step> --windows-program <exe> --layer-program <path>
#                          --compare-program <path> --work-folder <folder>
#                          [--real-text-folder <folder>]
#
# Steps: prefix (create or update the private Wine prefix), code-pages (every
# conversion case), strict (the lossless verdicts of --strict on every code page), strict-real-text (the
# same verdicts on the real-text slices of the tests), ansi-code-page (GetACP under each locale), shutdown (stop
# the prefix's wineserver). Exit status 77 means skipped: wine64 or the
# cross-compiled program is missing.
set -euo pipefail

readonly kSkipped=77
readonly kWineTimeout=240

step=${1:?missing step}
shift
windows_program="" layer_program="" compare_program="" work_folder="" real_text_folder=""
while (($#)); do
  case $1 in
    --windows-program) windows_program=$2 ;;
    --layer-program) layer_program=$2 ;;
    --compare-program) compare_program=$2 ;;
    --work-folder) work_folder=$2 ;;
    --real-text-folder) real_text_folder=$2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift 2
done

skip() {
  echo "SKIPPED: $*"
  exit "$kSkipped"
}

first_executable() {
  local candidate
  for candidate in "$@"; do
    if [[ -n $candidate && -x $candidate ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

wine=$(first_executable "$(command -v wine64 || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64) ||
  skip "wine64 is not installed"
wineserver=$(first_executable "$(dirname "$wine")/wineserver64" "$(dirname "$wine")/wineserver" \
  "$(command -v wineserver || true)") || skip "wineserver is not installed"
[[ -f $windows_program ]] || skip "the Windows reference program was not built (x86_64-w64-mingw32-g++ missing?)"

# A private prefix, no display, no debug output, and no prompts to install
# Mono or Gecko.
mkdir -p "$work_folder/prefix"
export WINEPREFIX="$work_folder/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Started by hand with its output on /dev/null, the wineserver holds none of
# CTest's pipes, so a server that outlives a step cannot stall the test run.
# If one already serves this prefix, the new one just exits.
start_wineserver() {
  "$wineserver" -p 60 </dev/null >/dev/null 2>&1 || true
}

run_wine() {
  timeout -k 10 "$kWineTimeout" "$wine" "$@" </dev/null
}

# Runs a command with LC_ALL set to the locale ("<unset>": nothing set) and
# every other locale variable removed.
with_locale() {
  local locale=$1
  shift
  local unset_args=() name
  for name in $(compgen -e); do
    [[ $name == LANG || $name == LANGUAGE || $name == LC_* ]] && unset_args+=(-u "$name")
  done
  if [[ $locale == "<unset>" ]]; then
    env "${unset_args[@]}" "$@"
  else
    env "${unset_args[@]}" LC_ALL="$locale" "$@"
  fi
}

step_prefix() {
  start_wineserver
  local log="$work_folder/prefix.log" started=$SECONDS answer
  if ! answer=$(run_wine "$windows_program" acp 2>"$log"); then
    echo "wine could not run the reference program; its messages:"
    cat "$log"
    return 1
  fi
  echo "Wine prefix ready in $((SECONDS - started)) s ($WINEPREFIX); GetACP: ${answer//$'\r'/}"
}

# The check covers what the layer supports; these must never drop out of it.
readonly kRequiredCodePages=(874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258 65001)

require_code_pages() {
  local required missing=()
  for required in "${kRequiredCodePages[@]}"; do
    [[ " $* " == *" $required "* ]] || missing+=("$required")
  done
  if ((${#missing[@]})); then
    echo "the layer does not list these code pages as supported: ${missing[*]}"
    return 1
  fi
}

step_code_pages() {
  start_wineserver
  local pages=() windows_dump="$work_folder/windows.dump" our_dump="$work_folder/ours.dump"
  read -ra pages <<<"$("$layer_program" code-pages)"
  echo "code pages: ${pages[*]}"
  require_code_pages "${pages[@]}"
  run_wine "$windows_program" conversions "${pages[@]}" >"$windows_dump" 2>"$work_folder/windows.log" &
  local windows_job=$!
  "$layer_program" conversions "${pages[@]}" >"$our_dump"
  if ! wait "$windows_job"; then
    echo "the Windows reference program failed under wine; its messages:"
    cat "$work_folder/windows.log"
    return 1
  fi
  if "$compare_program" "$windows_dump" "$our_dump"; then
    rm -f "$windows_dump" "$our_dump"
  else
    echo "dumps kept for inspection: $windows_dump $our_dump"
    return 1
  fi
}

# The verdicts of the lossless check behind --strict against the API's own
# checking flags, every code page.
step_strict() {
  start_wineserver
  local pages=() windows_dump="$work_folder/windows-strict.dump" our_dump="$work_folder/ours-strict.dump"
  read -ra pages <<<"$("$layer_program" code-pages)"
  echo "code pages: ${pages[*]}"
  run_wine "$windows_program" strict "${pages[@]}" >"$windows_dump" 2>"$work_folder/windows-strict.log" &
  local windows_job=$!
  "$layer_program" strict "${pages[@]}" >"$our_dump"
  if ! wait "$windows_job"; then
    echo "the Windows reference program failed under wine; its messages:"
    cat "$work_folder/windows-strict.log"
    return 1
  fi
  if "$compare_program" "$windows_dump" "$our_dump"; then
    rm -f "$windows_dump" "$our_dump"
  else
    echo "dumps kept for inspection: $windows_dump $our_dump"
    return 1
  fi
}

# The same verdicts on real text of every code page: the slices the tests
# convert, whole and cut into small files. Wine sees the Unix root as drive Z:.
step_strict_real_text() {
  start_wineserver
  local windows_dump="$work_folder/windows-slices.dump" our_dump="$work_folder/ours-slices.dump"
  [[ -f $real_text_folder/slices.txt ]] || { echo "no slices in '$real_text_folder'"; return 1; }
  echo "slices: $(tr '\n' ' ' < "$real_text_folder/slices.txt")"
  run_wine "$windows_program" strict-slices "Z:$real_text_folder" >"$windows_dump" 2>"$work_folder/windows-slices.log" &
  local windows_job=$!
  "$layer_program" strict-slices "$real_text_folder" >"$our_dump"
  if ! wait "$windows_job"; then
    echo "the Windows reference program failed under wine; its messages:"
    cat "$work_folder/windows-slices.log"
    return 1
  fi
  echo "$(wc -l < "$our_dump") verdicts"
  if "$compare_program" "$windows_dump" "$our_dump"; then
    rm -f "$windows_dump" "$our_dump"
  else
    echo "dumps kept for inspection: $windows_dump $our_dump"
    return 1
  fi
}

# The locales whose ANSI code page must match, each also with a codeset in
# both spellings, and those in the euro area with the "@euro" modifier.
readonly kLocales=(
  en_US de_DE fr_FR es_ES pt_BR
  pl_PL cs_CZ hu_HU ro_RO sk_SK sl_SI hr_HR
  ru_RU uk_UA be_BY bg_BG mk_MK
  el_GR tr_TR he_IL ar_SA ar_EG fa_IR ur_PK et_EE lv_LV lt_LT vi_VN
  th_TH ja_JP zh_CN zh_SG ko_KR zh_TW zh_HK
  hi_IN ta_IN ka_GE hy_AM
  xx_XX
)
readonly kEuroLocales=(de_DE fr_FR es_ES el_GR sk_SK sl_SI hr_HR et_EE lv_LV lt_LT)
readonly kPlainLocales=(C POSIX C.UTF-8 C.utf8 "<unset>" "" unknown)

locale_variants() {
  local locale
  printf '%s\n' "${kPlainLocales[@]}"
  for locale in "${kLocales[@]}"; do printf '%s\n' "$locale" "$locale.UTF-8" "$locale.utf8"; done
  for locale in "${kEuroLocales[@]}"; do printf '%s\n' "$locale@euro" "$locale.ISO-8859-15@euro"; done
}

step_ansi_code_page() {
  start_wineserver
  local locale windows for_locale ours differences=0 checked=0 mark
  printf '%-26s %8s %16s %8s\n' "LC_ALL" "Windows" "ForLocale" "GetACP"
  while IFS= read -r locale; do
    windows=$(with_locale "$locale" timeout -k 10 "$kWineTimeout" "$wine" "$windows_program" acp </dev/null) ||
      windows="failed"
    windows=${windows//$'\r'/}
    for_locale=$("$layer_program" acp-for-locale "${locale#<unset>}") || for_locale="failed"
    ours=$(with_locale "$locale" "$layer_program" acp) || ours="failed"
    mark=""
    if [[ ! ($windows == "$for_locale" && $windows == "$ours") ]]; then
      mark="  <-- differs"
      differences=$((differences + 1))
    fi
    checked=$((checked + 1))
    printf '%-26s %8s %16s %8s%s\n' "${locale:-<empty>}" "$windows" "$for_locale" "$ours" "$mark"
  done < <(locale_variants)
  echo "$differences of $checked locales differ"
  ((differences == 0))
}

step_shutdown() {
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  echo "wineserver of $WINEPREFIX stopped"
}

case $step in
  prefix) step_prefix ;;
  code-pages) step_code_pages ;;
  strict) step_strict ;;
  strict-real-text) step_strict_real_text ;;
  ansi-code-page) step_ansi_code_page ;;
  shutdown) step_shutdown ;;
  *) echo "unknown step: $step" >&2; exit 2 ;;
esac
