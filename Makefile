# Corvane: the README's commands.
#   make run    install what is missing, build, start Corvane
#   make test   install what is missing, build, run every test (GUI tests under Xvfb)
#   make package  build the Debian package into $(BUILD)/
#   make demo   Corvane on a simulated dongle (root): in the window on $DISPLAY, or a screenshot to docs/demo.png
#   make bench  build the benchmarks (Release) and print their table
#   make windows        cross-build corvane.exe, its installer and portable zip into $(WIN_BUILD)/
#   make test-windows   the cross-built tests under Wine (GUI tests under Xvfb)
#   make test-desktops  the end-to-end tests under the desktops users run (GNOME Shell), headless
#   make test-debian13  make test of a fresh clone of HEAD in a Debian 13 system (root)
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"

.PHONY: all deps build run test test-screen-reader test-tsan-core test-tsan test-asan fuzz soak bench package demo clean \
	windows-deps windows windows-package test-windows test-debian13 desktops-deps test-desktops

all: build

deps:
	@tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (DISPLAY is not set). Start Corvane from a desktop session," \
	       "or run it under Xvfb: xvfb-run -a $(BUILD)/corvane"; exit 1; fi
	$(BUILD)/corvane

test: build
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 600 -LE screen-reader
	$(MAKE) --no-print-directory test-tsan-core

# The window under a real screen reader (Orca, headless; tests/e2e/test_screen_reader.py): its own
# packages, and a few minutes, so not part of `make test`.
test-screen-reader: build
	@tools/install-deps.sh orca speech-dispatcher python3-speechd
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -L screen-reader --timeout 900

# Again under ThreadSanitizer (part of `make test`): the base, link, state-machine, channel and corvanectl tests, and the
# window's tests, alone and over the whole stack, whose observer calls come from other threads
# (GTK's own reports suppressed by tests/ui/tsan.supp, set by their CTest entries).
TSAN_CORE_TARGETS := base_tests link_tests statemachine_tests channel_tests ctl_tests fuzz_link_lines_corpus_replay ui_tests ui_stack_tests
test-tsan-core: deps
	cmake -S . -B build-tsan-core -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread -DCORVANE_BUILD_GUI=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-tsan-core -j $(JOBS) --target $(TSAN_CORE_TARGETS)
	cd build-tsan-core && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(XVFB) \
	  ctest --output-on-failure -j $(JOBS) -L tsan --timeout 900

# ThreadSanitizer: the link, state machine, window observer and upgrade worker.
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(XVFB) ctest --output-on-failure -L tsan --timeout 900

# AddressSanitizer + UndefinedBehaviorSanitizer: every test. The end-to-end harness puts the
# ASan runtime ahead of its pty shim in LD_PRELOAD, as ASan requires.
# Leak detection is off: the toolkit's libraries (GTK, fontconfig) keep memory until the process ends.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1" $(XVFB) \
	  ctest --output-on-failure --timeout 900

# libFuzzer targets (clang, ASan + UBSan); FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 600
fuzz:
	@tools/install-deps.sh clang-14 libclang-rt-14-dev
	tools/fuzz.sh $(FUZZ_SECONDS)

# The end-to-end soak at full length (about 15 minutes; needs root and mount namespaces, as the e2e
# tests do): 200 unplug/replug cycles, 2,000 garbage lines, 3 bursts of 1,000 indications. Prints its
# figures and keeps them in $(BUILD)/test-artifacts/e2e/soak.txt. SOAK_FLAGS="--seed N" replays a run.
SOAK_FLAGS ?=
soak: build
	CORVANE_E2E_BUILD_DIR=$(abspath $(BUILD)) /usr/bin/python3 tests/e2e/soak.py \
	  --cycles 200 --garbage 2000 --bursts 3 --burst-size 1000 $(SOAK_FLAGS)

# The Debian package, made by CPack: $(BUILD)/corvane_<version>-<release>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# The shipped program on a simulated dongle behind the end-to-end tests' fake USB port (needs root). With
# $DISPLAY the window opens there until it is closed, and lines typed go to the simulator; without a display
# it runs under Xvfb and writes the connected window's screenshot to docs/demo.png.
demo: build
	/usr/bin/python3 tests/e2e/demo.py --build $(BUILD)

# Benchmarks (Release build in build-bench): prints one table of figures with their goals.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target corvane_bench
	$(XVFB) /usr/bin/python3 bench/run_bench.py --build build-bench --raw build-bench/bench-results.json

# Windows, cross-built here with MinGW-w64 (README: "Corvane on Windows"). The libraries come from
# Debian's source packages, built once into ~/.cache/corvane-win-deps/ by tools/win-deps-build.sh
# (which adds the deb-src entry it needs) and reused while it is unchanged; tools/win-deps.sh prints
# the prefix on standard output and nothing else.
WIN_BUILD ?= build-win
WIN_PACKAGES := g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 nsis xdotool zip \
	dpkg-dev autoconf automake libtool locales
windows-deps: deps
	@tools/install-deps.sh $(WIN_PACKAGES)

# corvane.exe with everything it loads next to it, the installer and the portable zip.
windows: windows-deps
	@prefix=$$(tools/win-deps.sh) && test -f "$$prefix/.complete" && \
	  cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	    -DCORVANE_WIN_DEPS="$$prefix" -DCMAKE_BUILD_TYPE=Release \
	    -DCORVANE_DONGLE_SIM=$(abspath $(BUILD))/corvane-dongle-sim $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake --build $(WIN_BUILD) --target windows_package

# The installer and the portable zip: $(WIN_BUILD)/Corvane-<version>-setup.exe and -portable.zip.
windows-package: windows

# The cross-built tests under Wine (prefix $(WIN_BUILD)/wine), the GUI ones on Xvfb; the Linux
# build's dongle simulator plays the dongle behind a COM port.
test-windows: windows $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target corvane-dongle-sim
	cd $(WIN_BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 900

# The end-to-end tests under the desktops most users run, headless (tests/e2e/shells.py): GNOME Shell
# with its AppIndicator extension. Large installs, hence a target of their own rather than part of
# `make test`. Each program is one line of DESKTOP_TESTS; code 77 is a program that could not run
# here (not root, no mount namespaces), which is a failure under CI=true.
DESKTOP_PACKAGES := gnome-shell gnome-shell-extension-appindicator xwayland gnome-settings-daemon \
	gsettings-desktop-schemas
DESKTOP_TESTS := tests/e2e/test_shells.py
desktops-deps: deps
	@tools/install-deps.sh $(DESKTOP_PACKAGES)

test-desktops: desktops-deps build
	@for program in $(DESKTOP_TESTS); do \
	  CORVANE_E2E_BUILD_DIR=$(abspath $(BUILD)) /usr/bin/python3 $$program -v; code=$$?; \
	  if [ $$code -eq 77 ]; then echo "$$program: skipped"; elif [ $$code -ne 0 ]; then exit $$code; fi; \
	done

# make test on Debian 13 (trixie): a fresh clone of HEAD, built and tested from scratch inside a
# Debian 13 system made by debootstrap from Debian's archive with tools/install-deps.sh, kept in
# ~/.cache/corvane-debian13/ while the scripts that make it are unchanged. Needs root. What the
# run wrote (the clone, its build trees and test artefacts) stays in build-debian13/upper/.
test-debian13:
	tools/debian13-test.sh build-debian13

clean:
	rm -rf $(BUILD) build-tsan build-tsan-core build-asan build-fuzz build-bench $(WIN_BUILD) build-debian13
