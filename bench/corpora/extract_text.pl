#!/usr/bin/perl
# Prints the running text held by installed files, as UTF-8, for the
# benchmark corpora.
#   extract_text.pl roff FILE...   manual pages (.gz or plain): requests and
#                                  font changes dropped, the text of heading
#                                  and font macros kept, the escapes for
#                                  quotes, dashes and signs turned into those
#                                  characters
#   extract_text.pl mo FILE...     message catalogues: every translation, one
#                                  a line (the header entry left out)
#   extract_text.pl plain FILE...  text files (.gz or plain) as they are
# Files that are not UTF-8 are decoded from the charset they name (catalogues)
# or skipped with a note on stderr.
use strict;
use warnings;
use Encode qw(decode encode FB_CROAK);
use IO::Uncompress::Gunzip qw(gunzip $GunzipError);

binmode STDOUT;

my %glyph = (
    lq => "\x{201C}", rq => "\x{201D}", oq => "\x{2018}", cq => "\x{2019}", Bq => "\x{201E}",
    bq => "\x{201A}", Fo => "\x{AB}",   Fc => "\x{BB}",   fo => "\x{2039}", fc => "\x{203A}",
    em => "\x{2014}", en => "\x{2013}", hy => '-',        mi => "\x{2212}", dq => '"',
    aq => "'",        bu => "\x{2022}", co => "\x{A9}",   rg => "\x{AE}",   tm => "\x{2122}",
    Tm => "\x{2122}", R  => "\x{AE}",   de => "\x{B0}",   Eu => "\x{20AC}", eu => "\x{20AC}",
    mu => "\x{D7}",   di => "\x{F7}",   '->' => "\x{2192}", '<-' => "\x{2190}", '<=' => "\x{2264}",
    '>=' => "\x{2265}", ti => '~',      ha => '^',        rs => '\\',       ga => '`',
    aa => "\x{B4}",   pl => '+',        sc => "\x{A7}",   ps => "\x{B6}",   ct => "\x{A2}",
    Po => "\x{A3}",   Ye => "\x{A5}",   '12' => "\x{BD}", '14' => "\x{BC}", '34' => "\x{BE}",
    '+-' => "\x{B1}", 'no' => "\x{AC}", 'or' => '|',      ba => '|',        sl => '/',
    lB => '[',        rB => ']',        lC => '{',        rC => '}',        la => "\x{27E8}",
    ra => "\x{27E9}", '..' => "\x{2026}", 'fm' => "\x{2032}", 'ua' => "\x{2191}", 'da' => "\x{2193}",
);

sub Glyph {
    my ($name) = @_;
    return chr(hex $1) if $name =~ /^u([0-9A-Fa-f]{4,6})$/;
    return $glyph{$name} // '';
}

sub ReadFile {
    my ($path) = @_;
    my $bytes;
    if ($path =~ /\.gz$/) {
        gunzip($path => \$bytes) or die "gunzip $path: $GunzipError\n";
    } else {
        open(my $in, '<:raw', $path) or die "$path: $!\n";
        local $/;
        $bytes = <$in>;
    }
    return $bytes;
}

sub DecodeUtf8 {
    my ($bytes, $path) = @_;
    my $text = eval { decode('UTF-8', $bytes, FB_CROAK) };
    warn "skipped (not UTF-8): $path\n" unless defined $text;
    return $text;
}

sub Unescape {
    my ($line) = @_;
    $line =~ s/\\".*//;                                   # comment
    $line =~ s/\\f(?:\[[^\]]*\]|\(..|.)//g;               # font change
    $line =~ s/\\s[-+]?(?:\d|\(\d\d|\[\d+\])//g;          # size change
    $line =~ s/\\[hvwlLoDNZX]'[^']*'//g;                  # motions and the like
    $line =~ s/\\\*(?:\[([^\]]*)\]|\((..)|(.))/Glyph($1 \/\/ $2 \/\/ $3)/ge;
    $line =~ s/\\(?:\[([^\]]*)\]|\((..))/Glyph($1 \/\/ $2)/ge;
    $line =~ s/\\[-]/-/g;
    $line =~ s/\\e/\\/g;
    $line =~ s/\\[ ~0]/ /g;
    $line =~ s/\\[&|^%:c)\/,{}!]//g;
    $line =~ s/\\n(?:\[[^\]]*\]|\(..|.)//g;               # register
    $line =~ s/\\(.)/$1/g;
    return $line;
}

# Heading and font macros of man and mdoc whose arguments are running text.
my %textMacro = map { $_ => 1 }
    qw(SH SS B I BI BR IB IR RB RI SB SM TP IP TQ UR MT Nm Nd Sh Ss Em Sy Ar Fl Cm Pa Dq Sq Ql Xr);

sub Roff {
    my ($text) = @_;
    my @out;
    my $ignoring = 0;
    for my $line (split /\n/, $text) {
        if ($ignoring) {
            $ignoring = 0 if $line =~ /^\.\.\s*$/;
            next;
        }
        if ($line =~ /^[.']\s*ig\b/) {
            $ignoring = 1;
            next;
        }
        if ($line =~ /^[.']\s*(\S+)\s*(.*)$/) {
            my ($macro, $arguments) = ($1, $2);
            next unless $textMacro{$macro} && $arguments ne '';
            $arguments =~ s/"//g;
            $line = $arguments;
        }
        $line = Unescape($line);
        push @out, $line if $line =~ /\S/;
    }
    return @out ? join("\n", @out) . "\n" : '';
}

sub MessageCatalogue {
    my ($bytes, $path) = @_;
    my $magic = unpack('V', $bytes);
    my $format = $magic == 0x950412de ? 'V' : $magic == 0xde120495 ? 'N' : undef;
    if (!defined $format) {
        warn "skipped (not a message catalogue): $path\n";
        return '';
    }
    my ($count, $originals, $translations) = unpack("x8 $format$format$format", $bytes);
    my @entries;
    my $charset = 'UTF-8';
    for my $i (0 .. $count - 1) {
        my ($idLength) = unpack("x" . ($originals + 8 * $i) . " $format", $bytes);
        my ($length, $offset) = unpack("x" . ($translations + 8 * $i) . " $format$format", $bytes);
        my $translation = substr($bytes, $offset, $length);
        if ($idLength == 0) {
            $charset = $1 if $translation =~ /charset=([-\w]+)/;
            next;
        }
        $translation =~ s/\0/\n/g;                        # plural forms
        push @entries, $translation;
    }
    my $text = join("\n", @entries) . "\n";
    return eval { decode($charset, $text, FB_CROAK) } // do { warn "skipped ($charset): $path\n"; '' };
}

my $mode = shift @ARGV // die "usage: $0 roff|mo|plain FILE...\n";
for my $path (@ARGV) {
    my $bytes = ReadFile($path);
    my $text;
    if ($mode eq 'mo') {
        $text = MessageCatalogue($bytes, $path);
    } else {
        $text = DecodeUtf8($bytes, $path) // next;
        $text = Roff($text) if $mode eq 'roff';
    }
    $text =~ s/\r\n?/\n/g;
    $text =~ s/^\x{FEFF}//;
    print encode('UTF-8', $text);
}
