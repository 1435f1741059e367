# make run   installs what is missing, builds the release configuration,
#            installs it under build/install and starts holdmere
# make test  the same build, then every test
# make asan  every test under the address and undefined-behaviour sanitizers
# make fuzz  every fuzz target for FUZZ_SECONDS (default 30) each
# make bench every benchmark, then one table of figures against targets
# One compile job per core, but none beyond one per 2.5 GiB of memory: a
# sanitizer build of a Qt widget test takes more than a gigabyte on its own.
JOBS ?= $(shell n=$$(nproc); m=$$(awk '/MemTotal/{print int($$2/2621440)}' /proc/meminfo); \
	[ "$$m" -ge 1 ] || m=1; [ "$$m" -lt "$$n" ] && n=$$m; echo $$n)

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
	@JOBS=$(JOBS) bash scripts/run-fuzz.sh

clean:
	rm -rf build build-asan build-release build-fuzz
