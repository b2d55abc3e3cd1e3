# Prints the memo (M and G) fields of a table as Perl's XBase module reads them: one
# line per record, each value in hex, separated by a space, empty for an empty
# value. Run: perl dump_memos.pl TABLE.dbf
use strict;
use warnings;
use XBase;

my $table = XBase->new(name => $ARGV[0]) or die XBase->errstr;
my @memo_fields = grep { $table->field_type($_) =~ /^[MG]$/ } $table->field_names;
for my $i (0 .. $table->last_record) {
    my (undef, @values) = $table->get_record($i, @memo_fields);
    print join(' ', map { defined $_ ? unpack('H*', $_) : '' } @values), "\n";
}
$table->close;
