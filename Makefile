# Thin front door over CMake presets.  Each target installs what it needs first.
# The builds are quiet (scripts/build.sh: a line each, all their output when
# one fails, GZ_VERBOSE=1 to see it as it comes).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE := examples/sample.tar.gz
MAKEFLAGS += --no-print-directory

.PHONY: deps deps-native tools build native windows sanitize tsan-build run install test test-native test-sanitize test-windows tsan bench fuzz clean
PREFIX ?= /usr/local

# Everything the suites need: also GoogleTest, the Windows cross compilers
# and Wine.
deps:
	@scripts/install-deps.sh

# What the native gz.fmt and fmthost need, and no more.
deps-native:
	@scripts/install-deps.sh native

# The native gz.fmt and fmthost alone, no test programs (the quick start).
tools: deps-native
	@scripts/build.sh native $(JOBS) gzfmt fmthost

native: deps
	@scripts/build.sh native $(JOBS)

windows: deps
	@scripts/build.sh windows $(JOBS)

sanitize: deps
	@scripts/build.sh sanitize $(JOBS)

tsan-build: deps
	@scripts/build.sh tsan $(JOBS)

build: native windows

# The quick start: list, test and extract the bundled sample.
run: tools
	build/native/fmthost l $(SAMPLE)
	build/native/fmthost t $(SAMPLE)
	rm -rf build/sample-out && build/native/fmthost x $(SAMPLE) -o build/sample-out
	@echo "extracted into build/sample-out"

# fmthost, gz.fmt, the man page and bash completion under PREFIX.
install: tools
	cmake --install build/native --prefix $(PREFIX)

test-native: native
	ctest --preset native -j $(JOBS)

test-sanitize: sanitize
	ctest --preset sanitize -j $(JOBS)

test-windows: windows
	ctest --preset windows -j $(JOBS)

test: test-native test-sanitize test-windows tsan
	@echo "all suites passed: native, sanitize, windows, tsan"

# The suites under ThreadSanitizer (the writer threads of extraction), kept
# out of `make test` for its time: building and running them takes about
# two minutes more.  CI runs it (.ci/run).  One end-to-end case is left out
# here: ThreadSanitizer holds a signal back until the program's next call
# it watches, and a fmthost blocked in reading a pipe makes none, so its
# Ctrl-C would never arrive.
tsan: tsan-build
	ctest --preset tsan -j $(JOBS)
	@echo "all suites passed under ThreadSanitizer"

bench: native
	bench/run.sh

fuzz:
	fuzz/run.sh

clean:
	rm -rf build
