#!/bin/sh
# Backups through the real server: disk backups (plain and gzip) restored back; a restore over a
# database whose log a crash left behind; an S3 upload that a signature-checking stand-in accepts,
# restored in turn, and one it refuses; the SFTP target against a private sshd; listing and
# clean-up confined to the backup directory; the retention scheduler at start-up, which leaves
# live databases alone even when the backup directory is the data directory.
. "$(dirname "$0")/lib.sh"

HELPERS=""
stop_helpers() {
  for p in $HELPERS; do kill "$p" 2>/dev/null || true; done
  cleanup
}
trap stop_helpers EXIT

DATA="$WORK/data"
BACKUPS="$DATA/backups"
mkdir -p "$WORK/tmp"
# The SFTP target stages its copy in the temporary folder: watch that it leaves nothing there.
export TMPDIR="$WORK/tmp"
echo '{}' >"$WORK/settings.json"

start() {
  PORT=$(free_port)
  BASE="http://127.0.0.1:$PORT"
  start_server "$BIN" -config "$WORK/settings.json" -data "$DATA" -addr "127.0.0.1:$PORT" -no-rpc "$@"
}
# j <file> <jq filter> <what>: the filter holds for the JSON in the file.
j() { jq -e "$2" "$1" >/dev/null || fail "$3: $(cat "$1")"; }
sql() { curl -s -H 'Content-Type: application/json' -d "{\"sql\": \"$1\"}" "$BASE/api/query${2:-}"; }
count() { sql "SELECT COUNT(*) AS n FROM items" "?db=$1" | jq -r '.data.rows[0][0]'; }
backup_json() { curl -s -H 'Content-Type: application/json' -d "$1" "$BASE/api/backup" >"$WORK/b"; }
restore() { curl -s --data-urlencode "backup=$1" --data-urlencode "name=$2" "$BASE/api/restore" >"$WORK/r"; }
# wait_for <file> <pattern>: until the pattern shows up in the file (a helper or the server wrote it).
wait_for() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 100 ] || fail "no '$2' in $1"
    sleep 0.1
  done
}

start
curl -s -d name=shop "$BASE/api/opendb" >/dev/null
sql "CREATE TABLE items (id INT PRIMARY KEY, name TEXT)" >/dev/null
for i in 1 2 3; do sql "INSERT INTO items VALUES ($i, 'item $i')" >/dev/null; done

# ---- disk: plain and gzip, restored back ----
curl -s -X POST "$BASE/api/backup" >"$WORK/b"
j "$WORK/b" ".success and .data.target == \"disk\" and (.data.path | test(\"^$BACKUPS/shop_[0-9]{8}_[0-9]{6}(_[0-9]+)?[.]kvx$\")) and .data.size > 0" "plain backup"
PLAIN=$(jq -r .data.path "$WORK/b")
[ "$(stat -c %a "$PLAIN")" = 600 ] || fail "backup file mode"
backup_json '{"compress": true, "compress_level": 9}'
j "$WORK/b" '.success and (.data.path | endswith(".kvx.gz"))' "gzip backup"
GZ=$(jq -r .data.path "$WORK/b")
gzip -t "$GZ" || fail "not a gzip stream"

sql "INSERT INTO items VALUES (4, 'after the backup')" >/dev/null
sql "DELETE FROM items WHERE id = 1" >/dev/null
restore "$PLAIN" shop
j "$WORK/r" '.success and .data.filename == "shop.kvx" and .data.table_count == 1 and (.data.version | startswith("Korvex "))' "restore plain"
[ "$(count shop.kvx)" = 3 ] || fail "plain restore rows: $(count shop.kvx)"
sql "SELECT name FROM items WHERE id = 1" "?db=shop.kvx" | grep -q '"item 1"' || fail "restored row"
restore "$GZ" copy.kvx
j "$WORK/r" '.success and .data.filename == "copy.kvx"' "restore gzip"
[ "$(count copy.kvx)" = 3 ] || fail "gzip restore rows"
curl -s "$BASE/api/pool" | jq -e '.data[] | select(.name == "copy.kvx") | .active' >/dev/null || fail "restored database is current"
curl -s -d name=shop "$BASE/api/opendb" >/dev/null  # the database the backups below are of

# ---- refusals: outside the backup directory, unknown target ----
mkdir -p "$WORK/outside"
ln -s "$WORK/outside" "$BACKUPS/escape"
cp "$PLAIN" "$WORK/outside/x.kvx"
for p in "$WORK/outside" "$BACKUPS/../../outside" "$BACKUPS/escape"; do
  curl -s --data-urlencode "path=$p" "$BASE/api/backup" >"$WORK/b"
  j "$WORK/b" '.success == false and .error == "path must be inside the configured backup directory"' "backup to $p"
  restore "$p/x.kvx" shop
  j "$WORK/r" '.success == false and .error == "backup path must be inside the configured backup directory"' "restore from $p"
  curl -s -G --data-urlencode "dir=$p" "$BASE/api/backups" >"$WORK/l"
  j "$WORK/l" '.success == false' "list $p"
  curl -s -o "$WORK/c" -w '%{http_code}' -d "{\"dir\": \"$p\", \"keep_last\": 1}" "$BASE/api/backup/cleanup" | grep -q 400 ||
    fail "cleanup of $p: $(cat "$WORK/c")"
done
[ "$(ls "$WORK/outside")" = x.kvx ] || fail "something was written outside: $(ls "$WORK/outside")"
[ "$(count shop.kvx)" = 3 ] || fail "a refused restore closed shop"
backup_json '{"target": "ftp"}'
j "$WORK/b" '.success == false and .error == "unknown target: ftp" and .data.target == "ftp"' "unknown target"

# ---- S3, signed requests checked by the stand-in ----
mkdir -p "$WORK/s3"
python3 "$HERE/s3_stub.py" "$WORK/s3" "$WORK/s3.port" AKIDKORVEX 'se/cret+key' eu-test-1 &
HELPERS="$HELPERS $!"
wait_for "$WORK/s3.port" .
S3="http://127.0.0.1:$(cat "$WORK/s3.port")"
s3conf() { echo "\"target\": \"s3\", \"s3_endpoint\": \"$S3/\", \"s3_bucket\": \"kvx\", \"s3_key\": \"AKIDKORVEX\", \"s3_region\": \"eu-test-1\""; }
backup_json "{$(s3conf), \"s3_secret\": \"se/cret+key\", \"compress\": true, \"s3_object_key\": \"daily/shop 1.kvx.gz\"}"
j "$WORK/b" '.success and .data.target == "s3" and .data.path == ""' "s3 backup"
grep -qx 'ok PUT /kvx/daily/shop%201.kvx.gz' "$WORK/s3/requests.log" || fail "s3 log: $(cat "$WORK/s3/requests.log")"
backup_json "{$(s3conf), \"s3_secret\": \"se/cret+key\"}"
j "$WORK/b" '.success' "s3 backup under a generated key"
grep -q '^ok PUT /kvx/korvex-backups/shop_[0-9]\{8\}_[0-9]\{6\}[.]kvx$' "$WORK/s3/requests.log" || fail "generated key"
backup_json "{$(s3conf), \"s3_secret\": \"wrong\"}"
j "$WORK/b" '.success == false and (.error | startswith("s3 error 403: ")) and (.error | contains("SignatureDoesNotMatch"))' "wrong secret"
grep -q '^rejected PUT .*: signature does not match$' "$WORK/s3/requests.log" || fail "refusal not logged"
cp "$WORK/s3/objects/kvx/daily/shop 1.kvx.gz" "$BACKUPS/from-s3.kvx.gz"
restore "$BACKUPS/from-s3.kvx.gz" s3copy
j "$WORK/r" '.success' "restore the S3 object"
[ "$(count s3copy.kvx)" = 3 ] || fail "S3 round trip rows"
curl -s -d name=shop "$BASE/api/opendb" >/dev/null

# ---- SFTP: the target reaches a private sshd, stages nothing that stays ----
ssh-keygen -q -t ed25519 -N '' -C throwaway -f "$WORK/ssh_host_key"
SSH_PORT=$(free_port)
cat >"$WORK/sshd_config" <<CONF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $WORK/ssh_host_key
PidFile none
UsePAM no
LogLevel VERBOSE
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile none
CONF
# sshd run by root wants its privilege-separation folder, which the system service would create.
if [ "$(id -u)" = 0 ]; then mkdir -p /run/sshd; fi
/usr/sbin/sshd -D -e -f "$WORK/sshd_config" 2>"$WORK/sshd.log" &
HELPERS="$HELPERS $!"
wait_for "$WORK/sshd.log" "Server listening on 127.0.0.1 port $SSH_PORT"
backup_json "{\"target\": \"sftp\", \"sftp_host\": \"127.0.0.1\", \"sftp_port\": $SSH_PORT, \"sftp_path\": \"/srv/kvx\"}"
j "$WORK/b" ".success == false and (.error | test(\"^sftp: backup (?<f>shop_[0-9]{8}_[0-9]{6}[.]kvx) not uploaded and not kept — install libssh2 for automated SFTP upload to 127.0.0.1:$SSH_PORT/srv/kvx/shop_[0-9_]+[.]kvx$\"))" "sftp reachable"
wait_for "$WORK/sshd.log" "Connection from 127.0.0.1 port [0-9]* on 127.0.0.1 port $SSH_PORT"
DEAD_PORT=$(free_port)
backup_json "{\"target\": \"sftp\", \"sftp_host\": \"127.0.0.1\", \"sftp_port\": $DEAD_PORT, \"compress\": true}"
j "$WORK/b" ".success == false and (.error | test(\"^sftp connect: dial tcp 127.0.0.1:$DEAD_PORT: connect: connection refused [(]backup shop_[0-9_]+[.]kvx[.]gz not kept\"))" "sftp unreachable"
[ -z "$(ls -A "$WORK/tmp")" ] || fail "staged copies left: $(ls -A "$WORK/tmp")"

# ---- metrics and listing ----
curl -s "$BASE/api/metrics" >"$WORK/m"
j "$WORK/m" '.success and .data.backups_ok == 4 and .data.backups_fail == 4' "backup counters"
curl -s "$BASE/metrics" | grep -qx 'korvex_backups_fail_total 4' || fail "prometheus counter"
curl -s "$BASE/api/backups" >"$WORK/l"
j "$WORK/l" '[.data[].name] | length == 3 and (map(test("^shop_.*[.]kvx([.]gz)?$|^from-s3[.]kvx[.]gz$")) | all)' "listing"

# ---- a crash leaves the log of later commits; a restore must not replay it ----
# Reopened first, so that no periodic checkpoint empties the log before the crash.
curl -s -X DELETE "$BASE/api/pool?name=shop.kvx" >/dev/null
curl -s -d name=shop "$BASE/api/opendb" >/dev/null
for i in 5 6 7; do sql "INSERT INTO items VALUES ($i, 'lost to the restore')" "?db=shop.kvx" >/dev/null; done
[ "$(count shop.kvx)" = 6 ] || fail "rows before the crash"
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
[ -s "$DATA/shop.kvx.wal" ] || fail "the crash left no log"
start
restore "$PLAIN" shop
j "$WORK/r" '.success' "restore after a crash"
[ "$(count shop.kvx)" = 3 ] || fail "the old log was replayed onto the restored file: $(count shop.kvx) rows"
sql "SELECT name FROM items WHERE id = 1" "?db=shop.kvx" | grep -q '"item 1"' || fail "restored content after a crash"
stop_server

# ---- clean-up and retention where the backups sit among the databases ----
cp "$PLAIN" "$DATA/shop_20200101_000000.kvx"
cp "$PLAIN" "$DATA/shop_20200102_000000.kvx"
cp "$GZ" "$DATA/shop_20200103_000000.kvx.gz"
touch -d '2020-01-01' "$DATA/shop_20200101_000000.kvx" "$DATA"/*.kvx.wal "$DATA/shop.kvx" "$DATA/copy.kvx" "$DATA/s3copy.kvx"
touch -d '2020-01-02' "$DATA/shop_20200102_000000.kvx"
start -backup-dir "$DATA" -backup-retention-interval 1h -backup-retention-keep-last 1 -backup-retention-max-age-days 0
grep -qx '  ▶ Backup retention: every 1h0m0s (keep 1 newest, max age 0 days)' "$WORK/out" || fail "retention start line"
wait_for "$WORK/err" "backup retention swept"
for f in shop_20200101_000000.kvx shop_20200102_000000.kvx; do [ ! -e "$DATA/$f" ] || fail "retention kept $f"; done
[ -e "$DATA/shop_20200103_000000.kvx.gz" ] || fail "retention removed the newest backup"
for db in shop copy s3copy; do [ -e "$DATA/$db.kvx" ] || fail "retention removed the live database $db"; done
touch -d '2020-01-03' "$DATA/shop_20200103_000000.kvx.gz"
curl -s -X POST -d '{"keep_last": 1, "max_age_days": 1}' "$BASE/api/backup/cleanup" >"$WORK/c"
j "$WORK/c" '.removed_count == 1 and (.removed[0] | endswith("/shop_20200103_000000.kvx.gz"))' "cleanup among databases"
curl -s -d name=shop "$BASE/api/opendb" >/dev/null
[ "$(count shop.kvx)" = 3 ] || fail "live database after clean-up"
curl -s -o "$WORK/c" -w '%{http_code}' "$BASE/api/backup/cleanup" | grep -q 405 || fail "cleanup GET"
curl -s -o "$WORK/c" -w '%{http_code}' -d '{}' "$BASE/api/backup/cleanup" | grep -q 400 || fail "cleanup without limits"
j "$WORK/c" '.error == "specify keep_last or max_age_days" and .ok == false' "cleanup without limits"
stop_server
grep -q "Done." "$WORK/out" || fail "shutdown"
echo "backup tests passed"
