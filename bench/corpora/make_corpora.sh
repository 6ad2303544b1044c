#!/usr/bin/env bash
# Builds the real-text corpora of the benchmarks from translated text that
# Debian packages install: manual pages, message catalogues and a FAQ.
#
#   bench/corpora/make_corpora.sh [NAME...]      (default: every corpus)
#
# For each corpus NAME-CODEPAGE the folder $CORVANE_CORPORA/NAME-CODEPAGE
# (default ${XDG_CACHE_HOME:-~/.cache}/corvane/corpora; not part of the
# repository) gets:
#   utf8.txt    UTF-8, about $CORVANE_CORPUS_MB MB (default 100)
#   ansi.txt    the same text in the code page
#   utf16.txt   the same text in UTF-16LE, no byte order mark
#   base.utf8   one copy of the text; the big files repeat it whole
#   about.txt   where the text came from and what the filtering removed
# and $CORVANE_CORPORA/corpora.txt lists "NAME CODEPAGE" per built corpus.
# A corpus already built at the asked size is kept.
#
# Characters the code page cannot hold: the text first goes through
# `iconv -c -f UTF-8 -t CPnnn//TRANSLIT` (glibc, C.UTF-8 locale), which writes
# a character the page lacks as its transliteration where glibc has one
# ("→" becomes "->", "…" in 1251 becomes "...", a precomposed Vietnamese
# letter becomes base letter plus combining mark in 1258) and otherwise
# writes "?"; the result converted back to UTF-8 is the corpus text, so all
# three files hold the same characters and every operation converts text its
# page can hold. about.txt gives the share of characters replaced.
#
# Needs the packages below (installed with apt-get when missing), perl and
# iconv.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
corpora=${CORVANE_CORPORA:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/corpora}
target_mb=${CORVANE_CORPUS_MB:-100}
export LC_ALL=C.UTF-8

# Packages whose text the corpora are made of.
manual_packages=(manpages-de manpages-fr manpages-pl manpages-tr manpages-el manpages-ru manpages-ja
                 manpages-zh manpages-vi)
faq_packages=(debian-faq-ko)
# Message catalogues of these packages give the languages without many manual
# pages their text (and add to Greek, Korean and Vietnamese); English is the
# en@quot catalogues: the original messages with typographic quotes.
catalogue_packages=(libc-l10n iso-codes xkb-data libgtk2.0-common libglib2.0-data dpkg apt coreutils bash gettext
                    git shared-mime-info binutils-common)
tool_packages=(perl libc-bin gzip)

# NAME CODEPAGE SOURCES (comma-separated: man:PACKAGE[:FOLDER], mo:LANGUAGE, text:FILE)
corpus_table=(
    "de 1252 man:manpages-de"
    "fr 1252 man:manpages-fr"
    "en 1252 mo:en@quot"
    "pl 1250 man:manpages-pl"
    "tr 1254 man:manpages-tr"
    "el 1253 man:manpages-el,mo:el"
    "ru 1251 man:manpages-ru"
    "ja 932 man:manpages-ja"
    "zh 936 man:manpages-zh:zh_CN/"
    "ko 949 text:/usr/share/doc/debian/FAQ/debian-faq.ko.txt.gz,mo:ko"
    "he 1255 mo:he"
    "ar 1256 mo:ar"
    "lt 1257 mo:lt,mo:lv"
    "vi 1258 man:manpages-vi,mo:vi"
    "th 874 mo:th"
)

install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'ok installed' || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return
    echo "Installing ${missing[*]} ..."
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
        "${missing[@]}" > /dev/null
}

# Files of a package, sorted so the corpus is the same on every machine.
package_files() { dpkg -L "$1" | { grep -E "$2" || true; } | sort; }

# The UTF-8 text of one source, on stdout.
source_text() {
    local kind=${1%%:*} rest=${1#*:}
    case $kind in
        man)
            local package=${rest%%:*} folder=
            [[ $rest == *:* ]] && folder=${rest#*:}
            package_files "$package" "^/usr/share/man/${folder}([^/]+/)?man[1-9][^/]*/[^/]+\\.gz\$" |
                xargs -r perl "$here/extract_text.pl" roff ;;
        mo)
            local package
            for package in "${catalogue_packages[@]}"; do
                package_files "$package" "/usr/share/locale/${rest}/LC_MESSAGES/[^/]+\\.mo\$"
            done | xargs -r perl "$here/extract_text.pl" mo ;;
        text)
            perl "$here/extract_text.pl" plain "$rest" ;;
        *) echo "unknown source $1" >&2; exit 1 ;;
    esac
}

iconv_name() { echo "CP$1"; }

build_corpus() {
    local name=$1 code_page=$2 sources=$3
    local folder="$corpora/$name-$code_page" target_bytes=$((target_mb * 1000 * 1000))
    if [[ -f $folder/utf8.txt && $(stat -c %s "$folder/utf8.txt") -ge $target_bytes &&
          $(stat -c %s "$folder/utf8.txt") -lt $((target_bytes + target_bytes / 10 + 4000000)) &&
          -f $folder/utf16.txt && -f $folder/ansi.txt ]] &&
       grep -qxF "name: $name, code page: $code_page, sources: $sources" "$folder/about.txt" 2> /dev/null; then
        echo "$name-$code_page: kept"
        return
    fi
    mkdir -p "$folder"
    local raw="$folder/raw.utf8" source
    : > "$raw"
    IFS=, read -ra source_list <<< "$sources"
    for source in "${source_list[@]}"; do source_text "$source" >> "$raw"; done

    local page
    page=$(iconv_name "$code_page")
    iconv -c -f UTF-8 -t "$page//TRANSLIT" "$raw" > "$folder/base.ansi" || true
    iconv -f "$page" -t UTF-8 "$folder/base.ansi" > "$folder/base.utf8"
    iconv -f UTF-8 -t UTF-16LE "$folder/base.utf8" > "$folder/base.utf16"
    # Round trip check: the text must go back to the page unchanged.
    iconv -f UTF-8 -t "$page" "$folder/base.utf8" | cmp -s - "$folder/base.ansi" ||
        { echo "$name-$code_page: text does not round-trip through $page" >&2; exit 1; }

    local base_bytes copies
    base_bytes=$(stat -c %s "$folder/base.utf8")
    ((base_bytes > 0)) || { echo "$name-$code_page: no text found in $sources" >&2; exit 1; }
    copies=$(((target_bytes + base_bytes - 1) / base_bytes))
    local kind
    for kind in utf8 ansi utf16; do
        local out=$kind.txt
        perl -e 'local $/; my $text = <STDIN>; print $text for 1 .. $ARGV[0];' "$copies" \
            < "$folder/base.$kind" > "$folder/$out"
    done
    rm -f "$folder/base.ansi" "$folder/base.utf16"
    describe_corpus "$folder" "$name" "$code_page" "$sources" "$raw" "$copies" > "$folder/about.txt"
    rm -f "$raw"
    echo "$name-$code_page: $(stat -c %s "$folder/utf8.txt") bytes UTF-8 ($copies copies of $base_bytes)"
}

describe_corpus() {
    local folder=$1 name=$2 code_page=$3 sources=$4 raw=$5 copies=$6
    perl -CSD -e '
        use strict;
        my ($raw, $base) = @ARGV;
        sub Chars { open(my $f, "<:encoding(UTF-8)", $_[0]) or die; local $/; my $t = <$f>; return $t; }
        my ($before, $after) = (Chars($raw), Chars($base));
        my ($ascii, $two, $three, $four) = (0, 0, 0, 0);
        for my $c (split //, $after) {
            my $o = ord $c;
            $o < 0x80 ? $ascii++ : $o < 0x800 ? $two++ : $o < 0x10000 ? $three++ : $four++;
        }
        my $n = length($after) || 1;
        my $questions = ($after =~ tr/?//) - ($before =~ tr/?//);
        printf "characters: %d before filtering, %d after\n", length($before), length($after);
        printf "question marks added (characters the page lacks, no transliteration): %d (%.3f%%)\n",
               $questions, 100 * $questions / (length($before) || 1);
        printf "UTF-8 length of the characters: 1 byte %.1f%%, 2 bytes %.1f%%, 3 bytes %.1f%%, 4 bytes %.1f%%\n",
               100 * $ascii / $n, 100 * $two / $n, 100 * $three / $n, 100 * $four / $n;
    ' "$raw" "$folder/base.utf8"
    echo "name: $name, code page: $code_page, sources: $sources"
    echo "copies of the text in the big files: $copies"
    local kind
    for kind in utf8 ansi utf16; do echo "$kind.txt: $(stat -c %s "$folder/$kind.txt") bytes"; done
}

wanted=("$@")
install_missing "${manual_packages[@]}" "${faq_packages[@]}" "${catalogue_packages[@]}" "${tool_packages[@]}"
mkdir -p "$corpora"
list="$corpora/corpora.txt.new"
: > "$list"
for row in "${corpus_table[@]}"; do
    read -r name code_page sources <<< "$row"
    if ((${#wanted[@]} > 0)) && [[ ! " ${wanted[*]} " == *" $name "* ]]; then
        [[ -f $corpora/$name-$code_page/utf8.txt ]] && echo "$name $code_page" >> "$list"
        continue
    fi
    build_corpus "$name" "$code_page" "$sources"
    echo "$name $code_page" >> "$list"
done
mv "$list" "$corpora/corpora.txt"
echo "Corpora in $corpora"
