#!/usr/bin/env bash
# Makes the real-text slices the tests run over: a few tens of KB of real
# translated text per code page, cut from the text of the benchmark corpora.
#
#   tests/data/real_text/make_slices.sh [OUTPUT-FOLDER]   (default: this script's folder)
#
# The text comes from Debian packages, as bench/corpora/make_corpora.sh takes
# it (manual pages, message catalogues, the Korean Debian FAQ; that script
# lists the packages and installs what is missing), filtered the same way:
# iconv -c -f UTF-8 -t CPnnn//TRANSLIT and back, so every character is one the
# code page holds. Two slices that script has no corpus for are made here from
# the same kinds of source: zh-950 from manpages-zh (zh_TW), utf8-65001 from
# the Hindi, Georgian and Armenian message catalogues (text Windows writes in
# Unicode only).
#
# Each folder NAME-CODEPAGE gets:
#   utf8.txt          about 12 KB of whole lines, picked evenly over the text
#   ansi.txt          the same text in the code page (iconv)
#   utf16.txt         the same text in UTF-16LE, no byte-order mark (iconv)
#   mixed.utf8.txt    utf8.txt with one line of another script put in a third of
#                     the way down (for 65001: one line in code page 1252, which
#                     is no UTF-8)
#   mixed.utf16.txt   the same in UTF-16LE (for 65001: the line holds a lone
#                     surrogate instead)
#   expected.txt      the --strict reasons for the files that must be skipped,
#                     as "OPERATION FILE: REASON", offsets found with iconv
# and the folder gets slices.txt, "NAME CODEPAGE" per slice.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:-$here}
export LC_ALL=C.UTF-8
readonly kSliceBytes=12000

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The corpora's own text at the smallest size: base.utf8 holds it once.
# CORVANE_CORPORA names a folder to build them in and keep (a second run then
# reuses them); by default they go to a temporary folder.
corpora=${CORVANE_CORPORA:-$work/corpora}
CORVANE_CORPORA="$corpora" CORVANE_CORPUS_MB=1 bash "$root/bench/corpora/make_corpora.sh" >&2

# The two slices without a corpus, made the way the corpora are.
extra_text() {
    local name=$1 code_page=$2 folder="$corpora/$1-$2"
    mkdir -p "$folder"
    case $name in
        zh)
            dpkg -L manpages-zh | grep -E '^/usr/share/man/zh_TW/man[1-9]/[^/]+\.gz$' | sort |
                xargs -r perl "$root/bench/corpora/extract_text.pl" roff > "$folder/raw.utf8" ;;
        utf8)
            local language
            for language in hi ka hy; do
                find /usr/share/locale/$language/LC_MESSAGES -name '*.mo' 2> /dev/null | sort
            done | xargs -r perl "$root/bench/corpora/extract_text.pl" mo > "$folder/raw.utf8" ;;
    esac
    if [[ $code_page == 65001 ]]; then
        iconv -c -f UTF-8 -t UTF-8 "$folder/raw.utf8" > "$folder/base.utf8"
    else
        iconv -c -f UTF-8 -t "CP$code_page//TRANSLIT" "$folder/raw.utf8" | iconv -f "CP$code_page" -t UTF-8 \
            > "$folder/base.utf8"
    fi
    echo "$name $code_page" >> "$corpora/corpora.txt"
}
extra_text zh 950
extra_text utf8 65001

# Whole lines, evenly spread over the text: those with something beyond ASCII
# (the text the conversions are about), up to 300 bytes each.
pick_lines() {
    perl -e '
        my ($path, $target) = @ARGV;
        open(my $in, "<:raw", $path) or die "$path: $!";
        my @lines = grep { /[\x80-\xFF]/ && length($_) <= 300 && /\S/ } <$in>;
        die "$path: no lines\n" unless @lines;
        my $total = 0;
        $total += length($_) for @lines;
        my $step = $total / $target;
        $step = 1 if $step < 1;
        my $picked = 0;
        for (my $i = 0; $i < @lines && $picked < $target; $i += $step) {
            print $lines[int $i];
            $picked += length $lines[int $i];
        }' "$1" "$kSliceBytes"
}

# The first line of another script: Thai, or Japanese for the Thai page.
foreign_line() {
    local code_page=$1 from
    from=$([[ $code_page == 874 ]] && echo ja-932 || echo th-874)
    perl -CSD -ne 'if (/[\x{80}-\x{10FFFF}]/ && length($_) < 200) { print; exit }' \
        "$corpora/$from/base.utf8"
}

# Byte offset, in the file, of the first character from byte START on that
# iconv cannot write in the code page, and the character as U+XXXX. (Before the
# mixed-in line every character is one the page holds: the corpus text went
# through the page and back.)
first_unencodable() {
    local file=$1 code_page=$2 start=$3
    perl -e '
        use strict;
        my ($path, $page, $start) = @ARGV;
        open(my $in, "<:raw", $path) or die;
        local $/;
        my $bytes = <$in>;
        my $offset = $start;
        pos($bytes) = $start;
        while ($bytes =~ /\G([\x00-\x7F]|[\xC0-\xDF][\x80-\xBF]|[\xE0-\xEF][\x80-\xBF]{2}|[\xF0-\xF7][\x80-\xBF]{3})/gc) {
            my $sequence = $1;
            if (length($sequence) > 1) {
                open(my $iconv, "|-", "iconv -f UTF-8 -t CP$page > /dev/null 2>&1") or die;
                print {$iconv} $sequence;
                if (!close($iconv)) {
                    utf8::decode(my $character = $sequence);
                    printf "%d U+%04X\n", $offset, ord $character;
                    exit 0;
                }
            }
            $offset += length $sequence;
        }
        exit 1;' "$file" "$code_page" "$start"
}

insert_line() {  # FILE LINE -> FILE with LINE after a third of its lines, on stdout
    perl -e '
        my ($path, $line) = @ARGV;
        open(my $in, "<:raw", $path) or die;
        my @lines = <$in>;
        my $at = int(@lines / 3);
        print @lines[0 .. $at - 1], $line, @lines[$at .. $#lines];' "$1" "$2"
}

offset_of_line() {  # FILE LINE -> byte offset of the inserted line in FILE
    perl -e '
        my ($path) = @ARGV;
        open(my $in, "<:raw", $path) or die;
        my @lines = <$in>;
        my $at = int(@lines / 3);
        my $offset = 0;
        $offset += length $lines[$_] for 0 .. $at - 1;
        print $offset;' "$1"
}

make_slice() {
    local name=$1 code_page=$2 folder="$out/$1-$2" base="$corpora/$1-$2/base.utf8"
    mkdir -p "$folder"
    rm -f "$folder"/*.txt
    pick_lines "$base" > "$folder/utf8.txt"
    if [[ $code_page == 65001 ]]; then
        cp "$folder/utf8.txt" "$folder/ansi.txt"
    else
        iconv -f UTF-8 -t "CP$code_page" "$folder/utf8.txt" > "$folder/ansi.txt"
        # glibc reads 1255 and 1258 with letters and their marks composed into
        # one character, which the page does not hold; the page's own text is
        # the letter and the mark, as its table (Perl's) reads them.
        if [[ $code_page == 1255 || $code_page == 1258 ]]; then
            perl -MEncode -e 'local $/; print encode("UTF-8", decode("cp$ARGV[0]", <STDIN>))' "$code_page" \
                < "$folder/ansi.txt" > "$folder/utf8.txt"
        fi
    fi
    iconv -f UTF-8 -t UTF-16LE "$folder/utf8.txt" > "$folder/utf16.txt"
    local expected="$folder/expected.txt" page="code page $code_page"
    if [[ $code_page == 65001 ]]; then
        # A line written in 1252 (its e-acute is no UTF-8) and one with a lone
        # surrogate in UTF-16.
        local at
        at=$(offset_of_line "$folder/utf8.txt")
        insert_line "$folder/utf8.txt" $'caf\xE9 cr\xE8me\n' > "$folder/mixed.utf8.txt"
        local units_before
        units_before=$(head -c "$at" "$folder/utf8.txt" | iconv -f UTF-8 -t UTF-16LE | wc -c)
        {
            head -c "$units_before" "$folder/utf16.txt"
            printf 'x\0\0\xD8y\0\n\0'
            tail -c +$((units_before + 1)) "$folder/utf16.txt"
        } > "$folder/mixed.utf16.txt"
        {
            echo "decode mixed.utf8.txt: ill-formed UTF-8 at byte $((at + 3))"
            echo "unicode2ansi mixed.utf16.txt: ill-formed UTF-16 at byte $((units_before + 2)): unpaired surrogate U+D800"
        } > "$expected"
    else
        local line found offset character units_before
        line=$(foreign_line "$code_page")
        insert_line "$folder/utf8.txt" "$line"$'\n' > "$folder/mixed.utf8.txt"
        iconv -f UTF-8 -t UTF-16LE "$folder/mixed.utf8.txt" > "$folder/mixed.utf16.txt"
        found=$(first_unencodable "$folder/mixed.utf8.txt" "$code_page" "$(offset_of_line "$folder/utf8.txt")") ||
            { echo "$name-$code_page: the mixed line is all in the code page" >&2; exit 1; }
        read -r offset character <<< "$found"
        units_before=$(head -c "$offset" "$folder/mixed.utf8.txt" | iconv -f UTF-8 -t UTF-16LE | wc -c)
        local multi_byte
        multi_byte=$(perl -ne 'BEGIN { $/ = undef } /[\x80-\xFF]/g and print pos() - 1' "$folder/utf8.txt")
        {
            echo "decode mixed.utf8.txt: $character at byte $offset has no exact equivalent in $page"
            echo "unicode2ansi mixed.utf16.txt: $character at byte $units_before has no exact equivalent in $page"
            echo "encode utf8.txt: already UTF-8 (a multi-byte sequence at byte $multi_byte)"
        } > "$expected"
    fi
    echo "$name $code_page" >> "$out/slices.txt.new"
    echo "$name-$code_page: $(wc -c < "$folder/utf8.txt") bytes UTF-8" >&2
}

mkdir -p "$out"
: > "$out/slices.txt.new"
while read -r name code_page; do
    make_slice "$name" "$code_page"
done < "$corpora/corpora.txt"
mv "$out/slices.txt.new" "$out/slices.txt"
