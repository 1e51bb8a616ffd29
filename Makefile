# Front door of the project: `make run` builds and starts the server, `make test` builds and runs
# every test (plain Release build and an ASan+UBSan build of the unit tests).
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache

FUZZ_SECONDS ?= 60

.PHONY: deps build build-asan build-fuzz run test test-unit test-asan test-fuzz bench clean

deps:
	./scripts/install-deps.sh

build/build.ninja:
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF

build-asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS) --target all_unit_tests

# libFuzzer needs clang; only the SQL libraries the targets use are built.
build-fuzz/build.ninja:
	CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_FUZZ=ON

build-fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS) --target all_fuzzers

run: build
	mkdir -p data
	./build/korvex -data ./data

test-unit: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -L unit

# Each fuzz target runs for FUZZ_SECONDS; a crash, hang or sanitizer report fails the run and
# leaves the input in build-fuzz/.
test-fuzz: build-fuzz
	for f in build-fuzz/tests/fuzz/*_fuzz; do \
		name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; \
		$$f -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
			-print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus/$$name \
			2>build-fuzz/$$name.log || { tail -60 build-fuzz/$$name.log; exit 1; }; \
		grep -h stat::number_of_executed_units build-fuzz/$$name.log; \
	done

test: test-unit test-asan test-fuzz

bench: build
	for b in build/bench/*_bench; do echo "== $$b"; $$b; done
	./bench/http_bench.sh build/korvex
	python3 bench/query_bench.py build/korvex

clean:
	rm -rf build build-asan build-fuzz
