# Perl XBase's side of bench/run_peers.sh: one workload per run, as engine_work does
# for the engine.
#   perl xbase_work.pl append TABLE COUNT | scan TABLE | import TABLE CSV
use strict;
use warnings;
use XBase;

my @names = qw(PAS PAD POULS DATE HEURE);

sub new_table {
    my ($path) = @_;
    unlink $path;
    return XBase->create(name => $path, field_names => \@names,
                         field_types => [qw(N N N D C)],
                         field_lengths => [3, 3, 3, 8, 8],
                         field_decimals => [0, 0, 0, 0, 0])
        or die XBase->errstr;
}

# The values of reading i, as bench/peers/readings.h makes them.
sub reading {
    my ($i) = @_;
    return (100 + $i % 60, 60 + $i % 40, 50 + $i % 50,
            sprintf('%04d%02d%02d', 2000 + $i % 25, 1 + $i % 12, 1 + $i % 28),
            sprintf('%02d:%02d:%02d', $i % 24, $i % 60, int($i / 60) % 60));
}

my ($work, $path, $arg) = @ARGV;
if ($work eq 'append') {
    my $table = new_table($path);
    $table->set_record($_, reading($_)) for 0 .. $arg - 1;
    $table->close;
} elsif ($work eq 'scan') {
    my $table = XBase->new($path) or die XBase->errstr;
    my $cursor = $table->prepare_select('PAS');
    my $sum = 0;
    while (my ($deleted, $pas) = $cursor->fetch) { $sum += $pas; }
    print "$sum\n";
    $table->close;
} elsif ($work eq 'import') {
    my $table = new_table($path);
    open my $rows, '<', $arg or die "$arg: $!";
    <$rows>;
    my $n = 0;
    while (my $line = <$rows>) {
        $line =~ s/\r?\n$//;
        my ($pas, $pad, $pouls, $date, $time) = split /,/, $line;
        $date =~ tr/-//d;
        $table->set_record($n++, $pas, $pad, $pouls, $date, $time);
    }
    $table->close;
} else {
    die "unknown workload $work\n";
}
