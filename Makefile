# make run   installs what is missing, builds the release configuration,
#            installs it under build/install and starts holdmere
# make test  the same build, then every test
# make asan  every test under the address and undefined-behaviour sanitizers
# make fuzz  every fuzz target for FUZZ_SECONDS (default 30) each
# make bench every benchmark, then one table of figures against targets
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench asan fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

run: deps
	@JOBS=$(JOBS) bash scripts/run.sh

test: build
	@ctest --preset default

bench: build
	@bash scripts/run-bench.sh build

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan

fuzz: deps
	@bash scripts/run-fuzz.sh

clean:
	rm -rf build build-asan build-release build-fuzz
