# Front door of the project:
#   make run        builds the server alone (Release) and starts it
#   make test       what CI runs: the layer check, unit and integration tests in one ASan+UBSan
#                   tree, every source compiled on its own (no unity batches), and a short fuzzing
#                   run from the seeds
#   make test-tsan  the concurrency tests under ThreadSanitizer
#   make bench      builds and runs the benchmarks
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache

# Seconds of fuzzing per target in `make test`.
FUZZ_SECONDS ?= 20

# Sanitizer trees: -O1 with line tables only compiles in half the time of -O2 -g, and the reports
# still name files and lines.
SAN_CONFIG := -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DKORVEX_BENCH=OFF
# Work factors lowered in test trees (the server's own are 100000 iterations and 200000 rows), and
# the share of the long model tests' workloads they run.
TEST_KNOBS := -DKORVEX_TEST_HASH_ITERATIONS=1000 -DKORVEX_TEST_RETAINED_UNDO_CAP=10000 \
	-DKORVEX_TEST_WORKLOAD=25

.PHONY: deps build run test test-layers test-asan test-nounity test-fuzz test-tsan bench clean \
	build-asan build-nounity build-fuzz build-tsan

# Debian packages of the build, the tests and the benchmarks (skips apt when all are there).
deps:
	./scripts/install-deps.sh

# Release tree of the server and the benchmarks; no tests.
build/build.ninja:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_TESTS=OFF

# The server executable alone.
build: deps build/build.ninja
	cmake --build build -j $(JOBS) --target korvex

# Starts the server on ./data.
run: build
	mkdir -p data
	./build/korvex -data ./data

# ASan+UBSan tree: every unit test and the server the integration tests drive.
build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DKORVEX_SANITIZE=address $(SAN_CONFIG) $(TEST_KNOBS)

build-asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS) --target all_unit_tests korvex

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# Every source file compiled alone, as no unity batch would: catches a file that needs a header
# only its batch neighbours include. Unoptimised, since only compiling matters here; the tests'
# own files are left to the sanitizer tree, which keeps the CI run short.
build-nounity/build.ninja:
	cmake -S . -B build-nounity -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
		-DKORVEX_UNITY=OFF -DKORVEX_BENCH=OFF -DKORVEX_TESTS=OFF

build-nounity: deps build-nounity/build.ninja
	cmake --build build-nounity -j $(JOBS) --target korvex

test-nounity: build-nounity

# libFuzzer needs clang; the tree builds only the libraries the fuzz targets link.
build-fuzz/build.ninja:
	CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" -DKORVEX_FUZZ=ON

build-fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target all_fuzzers

# Each fuzz target for FUZZ_SECONDS from its committed seeds; a finding fails the run and leaves
# the input under build-fuzz/findings/.
test-fuzz: build-fuzz
	./tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(JOBS)

# ThreadSanitizer tree of the concurrency tests.
build-tsan/build.ninja:
	cmake -S . -B build-tsan -G Ninja -DKORVEX_SANITIZE=thread $(SAN_CONFIG) $(TEST_KNOBS)

build-tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target concurrency_tests

test-tsan: build-tsan
	cd build-tsan && TSAN_OPTIONS=second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS)

# No source includes a header of a layer above its own.
test-layers:
	python3 scripts/check-layers.py

test: test-layers test-asan test-nounity test-fuzz

# Benchmarks of the Release tree: engine operations, HTTP throughput, queries beside other servers.
bench: deps build/build.ninja
	cmake --build build -j $(JOBS)
	for b in build/bench/*_bench; do echo "== $$b"; $$b; done
	./bench/http_bench.sh build/korvex
	python3 bench/query_bench.py build/korvex
	python3 bench/http_reads_bench.py build/korvex
	python3 bench/pgwire_bench.py build/korvex
	./bench/mysqlwire_bench.sh build/korvex
	python3 bench/transfer_bench.py build/korvex

clean:
	rm -rf build build-asan build-nounity build-fuzz build-tsan
