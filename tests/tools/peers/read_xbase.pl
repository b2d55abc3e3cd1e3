# Prints a table as Perl's XBase module reads it, in the CSV form of
# `dbftool dump --deleted` (see read_pydbf.py beside this file). The module knows
# no code pages: text, memo text included, is decoded from CODEPAGE (an Encode
# name, cp1252 when not given):
#   perl read_xbase.pl TABLE [CODEPAGE]
use strict;
use warnings;
use Encode qw(decode encode);
use XBase;

my $table = XBase->new($ARGV[0]) or die XBase->errstr;
my $code_page = $ARGV[1] // 'cp1252';
my @names = $table->field_names;
my @types = $table->field_types;
my @decimals = $table->field_decimals;

sub csv_field {
    my ($value) = @_;
    return $value unless $value =~ /[",\r\n]/;
    $value =~ s/"/""/g;
    return "\"$value\"";
}

sub value_text {
    my ($value, $type, $decimals) = @_;
    return '' unless defined $value && $value ne '';
    if ($type eq 'C' || $type eq 'M') {
        $value =~ s/ +$// if $type eq 'C';
        return encode('UTF-8', decode($code_page, $value));
    }
    if ($type eq 'N' || $type eq 'F') {
        return $decimals > 0 ? sprintf('%.*f', $decimals, $value) : sprintf('%d', $value);
    }
    if ($type eq 'D') {
        return "$1-$2-$3" if $value =~ /^(\d{4})(\d{2})(\d{2})$/;
        return $value;
    }
    return $value ? 'T' : 'F' if $type eq 'L';
    return $value;
}

binmode STDOUT;
print join(',', '_DELETED', map { csv_field(uc $_) } @names), "\r\n";
for my $number (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($number);
    my @texts = map { value_text($values[$_], $types[$_], $decimals[$_]) } 0 .. $#values;
    print join(',', $deleted ? '*' : '', map { csv_field($_) } @texts), "\r\n";
}
$table->close;
