# DBD::MariaDB with server-side prepared statements against the MySQL wire server: parameters of
# each type bound as values (never re-read as SQL), binary result rows, NULL and long data.
# Usage: perl mysql_wire_dbd.pl <port>
use strict;
use warnings;
use DBI;

my $port = shift;
my $dbh = DBI->connect("DBI:MariaDB:database=shop;host=127.0.0.1;port=$port;mariadb_server_prepare=1",
  "root", "", { RaiseError => 1, PrintError => 0, AutoCommit => 1 });

sub check {
  my ($got, $want, $what) = @_;
  $got = 'undef' unless defined $got;
  $want = 'undef' unless defined $want;
  die "$what: got '$got', want '$want'\n" unless $got eq $want;
}

$dbh->do("CREATE TABLE pl (id INT AUTO_INCREMENT PRIMARY KEY, n BIGINT, d DOUBLE, t TEXT)");
my $ins = $dbh->prepare("INSERT INTO pl (n, d, t) VALUES (?, ?, ?)");
my @texts = ("it's", "a\\nb", "ends \\", "two\nlines", "");
for my $k (0 .. $#texts) {
  $ins->execute(-$k, $k + 0.5, $texts[$k]);
  check($dbh->last_insert_id(undef, undef, undef, undef), $k + 1, "insert id");
}
$ins->execute(undef, undef, undef);

my $sel = $dbh->prepare("SELECT n, d, t FROM pl WHERE id = ?");
for my $k (0 .. $#texts) {
  $sel->execute($k + 1);
  my @row = $sel->fetchrow_array;
  check($row[0], -$k, "bigint $k");
  check($row[1], $k + 0.5, "double $k");
  check($row[2], $texts[$k], "text $k");
}
$sel->execute(scalar(@texts) + 1);
my @nulls = $sel->fetchrow_array;
check(scalar(grep { defined } @nulls), 0, "nulls");

my $count = $dbh->prepare("SELECT COUNT(*) FROM pl WHERE t = ?");
$count->execute("a\\nb");
check(($count->fetchrow_array)[0], 1, "backslash-n parameter matches itself");
print "ok\n";
