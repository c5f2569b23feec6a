# Entry points: `make` (Linux program), `make exe` (ardev.exe), `make test` (installs what is
# missing, builds everything and runs every suite), `make demo` (the toolbox against the demo
# approval server), `make captures` (the README's screenshots, in docs/captures/), `make bench`
# (the copy engine against other downloaders; QUICK=1 for a short run at small scale, CORES=2
# to pin the server and the clients to two cores), `make fuzz` (each fuzz target for SECONDS
# seconds, default 60; CIBLES names some of them).
JOBS ?= $(shell nproc)
CMAKE_LINUX = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
SECONDS ?= 60
CIBLES ?=

.PHONY: all linux exe asan tsan deps test demo captures bench fuzz clean

all: linux

deps:
	@scripts/installer.sh

linux:
	@$(CMAKE_LINUX) -B build/linux >/dev/null
	@cmake --build build/linux -j $(JOBS)

asan:
	@$(CMAKE_LINUX) -B build/asan -DARDEV_SANITIZE=address >/dev/null
	@cmake --build build/asan -j $(JOBS)

tsan:
	@$(CMAKE_LINUX) -B build/tsan -DARDEV_SANITIZE=thread >/dev/null
	@cmake --build build/tsan -j $(JOBS)

exe:
	@cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
	@cmake --build build/windows -j $(JOBS)

test: deps
	@scripts/tests.sh

demo: deps linux
	@scripts/demo.sh

captures: deps linux
	@node scripts/captures.js

bench:
	@scripts/installer.sh --bench
	@$(MAKE) --no-print-directory linux
	@node scripts/bench/banc.js $(if $(QUICK),--rapide) $(if $(CORES),--cores $(CORES))

fuzz: deps
	@JOBS=$(JOBS) scripts/fuzz.sh $(SECONDS) $(CIBLES)

clean:
	rm -rf build
