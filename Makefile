# Front door of the project: `make run` builds and starts the server, `make test` builds and runs
# every test (plain Release build and an ASan+UBSan build of the unit tests).
JOBS ?= $(shell nproc)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps build build-asan run test test-unit test-asan bench clean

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

run: build
	mkdir -p data
	./build/korvex -data ./data

test-unit: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -L unit

test: test-unit test-asan

bench: build
	for b in build/bench/*_bench; do echo "== $$b"; $$b; done
	./bench/http_bench.sh build/korvex

clean:
	rm -rf build build-asan
