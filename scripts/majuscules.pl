#!/usr/bin/env perl
# Writes plateforme/majuscules_bmp.h, the upper-case table that the POSIX build gives local
# names, one UTF-16 unit at a time, as Windows does with its own: the simple upper-case mapping
# of the characters of the Basic Multilingual Plane, from the Unicode data that Perl carries
# (Unicode::UCD), less the mappings that do not come back (the capital's simple lower-case form
# is another character: µ, ı, ſ, ς, the titlecase digraphs, the Greek symbol forms, ...), which
# the system's table leaves out. Run from the repository's root: scripts/majuscules.pl
use strict;
use warnings;
use Unicode::UCD qw(prop_invmap);

# The simple mapping of a property as a hash of code points of the BMP, identities left out.
sub carte {
  my ($propriete) = @_;
  my ($debuts, $valeurs, $format) = prop_invmap($propriete);
  die "$propriete: unexpected format $format\n" unless $format eq 'a';
  my %carte;
  for my $i (0 .. $#$debuts) {
    my $debut = $debuts->[$i];
    last if $debut > 0xFFFF;
    my $fin = $i < $#$debuts ? $debuts->[$i + 1] - 1 : 0xFFFF;
    $fin = 0xFFFF if $fin > 0xFFFF;
    my $valeur = $valeurs->[$i];
    next if ref $valeur || $valeur == 0;
    # Format "a": the first code point of the range maps to the value, each next one to one more.
    for my $c ($debut .. $fin) {
      my $m = $valeur + ($c - $debut);
      $carte{$c} = $m if $m != $c;
    }
  }
  return %carte;
}

my %majuscule = carte('Simple_Uppercase_Mapping');
my %minuscule = carte('Simple_Lowercase_Mapping');
my @paires;
for my $c (sort { $a <=> $b } keys %majuscule) {
  my $m = $majuscule{$c};
  next if $m > 0xFFFF || ($c >= 0xD800 && $c <= 0xDFFF);
  next unless ($minuscule{$m} // $m) == $c;
  push @paires, sprintf('{0x%04X, 0x%04X}', $c, $m);
}

my $n = scalar @paires;
my $version = Unicode::UCD::UnicodeVersion();
open my $sortie, '>', 'plateforme/majuscules_bmp.h' or die "plateforme/majuscules_bmp.h: $!\n";
print $sortie <<"ENTETE";
#pragma once
// Written by scripts/majuscules.pl from Unicode $version: do not edit. The simple upper-case
// mapping of the characters of the Basic Multilingual Plane whose capital lower-cases back to
// them, sorted by code point: the table that `cleLocale` takes on the POSIX build.

#include <array>

namespace ardev {

struct majuscule {
  char16_t de, vers;
};

inline constexpr std::array<majuscule, $n> kMajuscules = {{
ENTETE
for (my $i = 0; $i < $n; $i += 6) {
  my $fin = $i + 5 < $n ? $i + 5 : $n - 1;
  print $sortie '    ', join(', ', @paires[$i .. $fin]), ",\n";
}
print $sortie "}};\n\n}  // namespace ardev\n";
close $sortie or die "plateforme/majuscules_bmp.h: $!\n";
