#!/bin/sh
# Installs every Debian 12 package the build, the tests and the benchmarks use.
# Idempotent: packages already present are skipped without touching apt.
set -eu

PACKAGES="g++ clang-16 libclang-rt-16-dev llvm-16 cmake pkg-config ninja-build ccache mold make
libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
libssl-dev openssl zlib1g-dev libcurl4-openssl-dev libre2-dev libpugixml-dev libzip-dev
libfmt-dev libicu-dev libjemalloc-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev sqlite3
postgresql-15 postgresql-client mariadb-client python3 python3-psycopg2 python3-pymysql curl jq wrk nginx-light
openssh-server
libexpat1-dev python3-openpyxl
nodejs
sysbench libdbd-mariadb-perl mariadb-server"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# npm comes with some builds of nodejs (NodeSource's) and as a package of its own with Debian's.
if ! command -v npm >/dev/null 2>&1; then missing="$missing npm"; fi

if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
