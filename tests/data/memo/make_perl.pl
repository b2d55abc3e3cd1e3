# Writes xb_db3.dbf/.dbt (version byte 0x83, dBase III memo form) and xb_db4.dbf/.dbt
# (version byte 0x8B, dBase IV memo form) with Perl's XBase module. Run from this folder: perl make_perl.pl
use strict;
use warnings;
use XBase;

my @values = (
    [1, 'Hello memo'],
    [2, 'x' x 510],
    [3, ''],
    [4, "Line one\r\nLine two \xe9"],
    [5, join('', map { chr(65 + $_ % 26) } 0 .. 699)],
    [6, 'y' x 504],
);

for my $form ([3, 'xb_db3'], [0x8B, 'xb_db4']) {
    my ($version, $name) = @$form;
    my $table = XBase->create(
        name           => "$name.dbf",
        version        => $version,
        field_names    => ['ID', 'NOTE'],
        field_types    => ['N', 'M'],
        field_lengths  => [3, 10],
        field_decimals => [0, 0],
    ) or die XBase->errstr;
    for my $i (0 .. $#values) {
        $table->set_record($i, @{ $values[$i] }) or die $table->errstr;
    }
    $table->close;
}
