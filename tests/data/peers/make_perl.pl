# Writes xbase_db4.dbf/.dbt (version byte 0x8B, dBase IV memo form) and
# xbase_fox.dbf/.fpt (version byte 0xF5, FoxPro memo form) with Perl's XBase
# module. Text is given as code page 1252 bytes, logicals as 1 and 0, no value as
# undef. Run from this folder:
#   perl make_perl.pl
use strict;
use warnings;
use XBase;

my $long = join('', map { chr(65 + $_ % 26) } 0 .. 699);
my @records = (
    ["Cr\xe8me br\xfbl\xe9e", 3, 4.5, '20240131', 1, "Premi\xe8re note"],
    ["Caf\xe9, noir", -12, -1.25, '19991231', 0, "Ligne un\r\nLigne deux, \"cit\xe9e\""],
    ["Zo\xeb", 0, 0, undef, undef, $long],
    ['Vide', 7, 2.75, '20000229', 1, undef],
);

for my $form ([0x8B, 'xbase_db4'], [0xF5, 'xbase_fox']) {
    my ($version, $name) = @$form;
    my $table = XBase->create(
        name           => "$name.dbf",
        version        => $version,
        field_names    => ['NAME', 'QTY', 'PRICE', 'DAY', 'OK', 'NOTE'],
        field_types    => ['C', 'N', 'N', 'D', 'L', 'M'],
        field_lengths  => [20, 5, 8, 8, 1, 10],
        field_decimals => [0, 0, 2, 0, 0, 0],
    ) or die XBase->errstr;
    for my $i (0 .. $#records) {
        $table->set_record($i, @{ $records[$i] }) or die $table->errstr;
    }
    $table->close;
}
