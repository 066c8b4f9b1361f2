#!/usr/bin/perl
# The launcher's redaction done by perl, the peer of the differential test and the redaction benchmark:
#   redact.pl PATTERNS IN OUT
# PATTERNS holds "PASS<TAB>PLACEHOLDER<TAB>CASE<TAB>PATTERN" lines (see redact_file.cpp); the passes run in the
# order first, words, last, each pattern over the whole text, left to right without overlap.
use strict;
use warnings;
use feature 'unicode_strings';
use Encode qw(decode encode);

my ($patterns_file, $in_file, $out_file) = @ARGV;
die "usage: redact.pl PATTERNS IN OUT\n" unless defined $out_file;

open my $patterns, '<:encoding(UTF-8)', $patterns_file or die "$patterns_file: $!\n";
my @rules;
while (my $line = <$patterns>) {
    chomp $line;
    my ($pass, $placeholder, $case, $pattern) = split /\t/, $line, 4;
    my $re = $case eq 'i' ? qr/$pattern/i : qr/$pattern/;
    push @rules, [$pass, $placeholder, $re];
}
close $patterns;

open my $in, '<:raw', $in_file or die "$in_file: $!\n";
my $text = do { local $/; <$in> };
close $in;
$text = decode('UTF-8', $text);

sub replacement {
    my ($placeholder, $match) = @_;
    if ($placeholder eq '<secret>') {
        return ($match =~ /[0-9]/ && $match =~ /[A-Za-z]/) ? $placeholder : $match;
    }
    if ($placeholder eq '<device>') {
        my $quote = index($match, "'");
        return $quote < 0 ? $placeholder : substr($match, 0, $quote) . $placeholder;
    }
    if ($placeholder eq '<ip>') {
        return $match if index($match, ':') >= 0 && $match !~ /[0-9]/;
    }
    return $placeholder;
}

for my $pass (qw(first words last)) {
    for my $rule (@rules) {
        next unless $rule->[0] eq $pass;
        my ($placeholder, $re) = ($rule->[1], $rule->[2]);
        $text =~ s/$re/replacement($placeholder, $&)/ge;
    }
}

open my $out, '>:raw', $out_file or die "$out_file: $!\n";
print {$out} encode('UTF-8', $text);
close $out or die "$out_file: $!\n";
