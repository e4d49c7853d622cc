# Voxlet: `make` builds, `make run` installs + builds + starts, `make test` installs + builds + tests,
# `make bench` prints the performance figures, `make package` builds the Debian package.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build deps console native run test bench install package clean

all: build

deps:
	scripts/install-deps.sh

console/node_modules/.voxlet-lock-stamp: console/package-lock.json
	scripts/install-deps.sh

console: console/node_modules/.voxlet-lock-stamp
	cd console && npm run build

# The host embeds the built pages, so the console is built first.
native: console
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: deps build
	scripts/run.sh

test: deps build
	scripts/test.sh

bench: deps build
	scripts/bench.sh

install: build
	scripts/install-desktop-entry.sh

# The Debian package $(BUILD)/voxlet_<version>_amd64.deb (see the README's Install section).
package: build
	BUILD=$(BUILD) scripts/package.sh

clean:
	rm -rf $(BUILD) console/dist test-output
