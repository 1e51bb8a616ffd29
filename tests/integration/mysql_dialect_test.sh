#!/bin/sh
# MySQL-flavoured SQL over POST /api/query on the real server: flavor=mysql and the look-alike
# detection without a flavour, backticks, MySQL CREATE TABLE, the INSERT variants, LAST_INSERT_ID,
# LIMIT offset, count, SHOW and DESCRIBE, DROP TABLE lists, and literals with backslash escapes.
. "$(dirname "$0")/lib.sh"

set_up_server
start_quiet_server "$WORK/data"

# my <statement> [flavor]: POST it as a JSON body with that flavour ("mysql" unless given; "-" for
# none); the reply lands in $WORK/b.
my() {
  python3 -c 'import json,sys
body = {"sql": sys.argv[1]}
if sys.argv[2] != "-": body["flavor"] = sys.argv[2]
print(json.dumps(body))' "$1" "${2:-mysql}" >"$WORK/req.json"
  curl -s -o "$WORK/b" -H 'Content-Type: application/json' --data-binary @"$WORK/req.json" "$BASE/api/query"
}
expect() {
  my "$1" "${3:-mysql}"
  [ "$(cat "$WORK/b")" = "$2" ] || fail "$1: $(cat "$WORK/b")"
}

curl -s -o "$WORK/b" -d name=shop "$BASE/api/opendb"
grep -q '"success":true' "$WORK/b" || fail "opendb: $(cat "$WORK/b")"

expect 'CREATE TABLE `Hits` (`hit_id` INT UNSIGNED NOT NULL AUTO_INCREMENT, `page` VARCHAR(64) NOT NULL, `n` INT DEFAULT 0, UNIQUE KEY uq_page (`page`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4' \
  '{"success":true,"data":{"affected":0,"created":"hits","existed":false,"type":"exec"}}'
expect "INSERT INTO hits (page) VALUES ('/a')" \
  '{"success":true,"data":{"affected":1,"last_insert_id":1,"row":{"hit_id":1,"n":0,"page":"/a"},"type":"exec"}}'
expect "INSERT INTO hits (page) VALUES ('/b'), ('/c'), ('/d')" \
  '{"success":true,"data":{"affected":3,"last_insert_id":4,"type":"exec"}}'
expect 'SELECT LAST_INSERT_ID()' \
  '{"success":true,"data":{"columns":["LAST_INSERT_ID()"],"rows":[[4]],"type":"select"}}'
# The update list reads the conflicting row.
expect "INSERT INTO hits (page) VALUES ('/a') ON DUPLICATE KEY UPDATE n = n + 1" \
  '{"success":true,"data":{"affected":1,"last_insert_id":1,"row":{"hit_id":1,"n":1,"page":"/a"},"type":"exec"}}'
expect "INSERT INTO hits (page) VALUES ('/a') ON DUPLICATE KEY UPDATE n = n + 1" \
  '{"success":true,"data":{"affected":1,"last_insert_id":1,"row":{"hit_id":1,"n":2,"page":"/a"},"type":"exec"}}'
expect "INSERT IGNORE INTO hits (page) VALUES ('/b')" '{"success":true,"data":{"affected":0,"type":"exec"}}' -
expect "REPLACE INTO hits (hit_id, page, n) VALUES (2, '/b', 9)" \
  '{"success":true,"data":{"affected":1,"last_insert_id":2,"row":{"hit_id":2,"n":9,"page":"/b"},"type":"exec"}}' -
# A REPLACE that cannot write its row keeps the old one.
my "REPLACE INTO hits (hit_id, page) VALUES (2, NULL)"
grep -q '"success":false' "$WORK/b" || fail "REPLACE with NULL page: $(cat "$WORK/b")"
expect 'SELECT `hit_id`, n FROM `hits` ORDER BY hit_id LIMIT 1, 2' \
  '{"success":true,"data":{"columns":["hit_id","n"],"count":2,"rows":[[2,9],[3,0]],"type":"select"}}'

# Literals are read by MySQL's escapes, also without a flavour when backticks give MySQL away.
expect "INSERT INTO hits (page) VALUES ('it\\'s \\\\ back\\\\')" \
  '{"success":true,"data":{"affected":1,"last_insert_id":5,"row":{"hit_id":5,"n":0,"page":"it'"'"'s \\ back\\"},"type":"exec"}}'
expect 'SELECT page FROM `hits` WHERE hit_id = 5 # the last one' \
  '{"success":true,"data":{"columns":["page"],"count":1,"rows":[["it'"'"'s \\ back\\"]],"type":"select"}}' -

expect 'SHOW TABLES' '{"success":true,"data":{"columns":["Tables_in_db"],"rows":[["hits"]],"type":"select"}}' -
expect 'DESCRIBE hits' \
  '{"success":true,"data":{"columns":["Field","Type","Null","Key","Default","Extra"],"rows":[["hit_id","INT","NO","PRI",null,"auto_increment"],["page","TEXT","NO","",null,""],["n","INT","YES","",null,""]],"type":"select"}}'
expect 'SET NAMES utf8mb4' '{"success":true,"data":{"affected":0,"notice":"no-op","type":"exec"}}'

expect 'CREATE TABLE other (x INT)' '{"success":true,"data":{"affected":0,"created":"other","existed":false,"type":"exec"}}'
my 'DROP TABLE IF EXISTS `hits`, `other`'
grep -q '"success":true' "$WORK/b" || fail "DROP TABLE list: $(cat "$WORK/b")"
expect 'SHOW TABLES' '{"success":true,"data":{"columns":["Tables_in_db"],"rows":[],"type":"select"}}'

stop_server
echo "mysql dialect: ok"
