# make demo   the main job: an installer that updates the practice's sample
#             database on the embedded SQLite default (FLAVOR=x86-ansi or
#             x86-unicode for a 32-bit installer; amd64-unicode by default)
# make test   every test tier: unit, export table check, release, integration,
#             windows; ends with a table of the tiers (also out/test-times.txt)
# make check  the quick loop while editing: unit, release and the integration
#             tier on SQLite (a few minutes)
# make dist   the plug-in in its three flavors and the practice stand-ins
# make run-installer NSI=my.nsi  an installer of your own against the sample
#             practice under wine
# make bench  the benchmarks, and make size: what the plug-in adds to an installer
# make sample the sample data files with a catalogue big enough to watch the
#             progress panel (out/sample/dati; LINES=n for another size)
#
# Each step prints one line ("[3/8] x86-ansi ... ok (41 s)"); the tools' own
# output is kept in build/logs/STEP.log, whose end a failed step prints.
# VERBOSE=1 shows it as it comes.
SHELL := /bin/bash
JOBS ?= 2
MAKEFLAGS += --no-print-directory
step = scripts/step.sh
FLAVORS := x86-ansi x86-unicode amd64-unicode
arch = $(if $(filter amd64-%,$(1)),x86_64,i686)

.PHONY: all deps native practice-extension flavors i386-extension x86-machine dist demo-dist test check demo run-installer bench size sample clean $(FLAVORS)

all: dist

deps:
	@$(step) 1 deps scripts/install-deps.sh

native: deps
	@$(step) 2 native bash -c 'cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release && \
	  cmake --build build/native -j$(JOBS)'

step_number = $(if $(filter x86-ansi,$(1)),3,$(if $(filter x86-unicode,$(1)),4,5))
$(FLAVORS): deps
	@$(step) $(call step_number,$@) $@ bash -c 'cmake -S . -B build/$@ -DTN_FLAVOR=$@ -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-$(call arch,$@).cmake && cmake --build build/$@ -j$(JOBS)'

flavors: $(FLAVORS)

# The practice's SQLite functions for the i386 SQLite driver, which 32-bit wine
# reaches through the i386 unixODBC (here, or in the x86 machine): built
# where gcc makes i386 programs with the C library's headers (gcc-multilib);
# else left out, and the 32-bit tier says why.
I386_EXTENSION := build/linux-i386/practice_sqlite.so
i386-extension: deps
	@if ! printf '#include <stdio.h>\nint main(void) { return 0; }\n' | gcc -m32 -x c -c - -o /dev/null 2>/dev/null; then \
	  echo "[6/8] i386-extension ... skipped: gcc -m32 cannot build against the C library (gcc-multilib missing: make deps)"; \
	else $(step) 6 i386-extension $(MAKE) $(I386_EXTENSION); fi

$(I386_EXTENSION): standin/practice_sqlite.c
	@mkdir -p $(dir $@)
	gcc -m32 -shared -fPIC -O2 -std=gnu11 -fvisibility=hidden -Wall -Wextra $< -o $@

dist: native flavors i386-extension
	@$(step) 7 dist scripts/dist.sh

# The x86 machine in which the 32-bit flavors run where the kernel cannot run
# them (scripts/x86-machine.sh; made once into out/x86-machine/).
x86-machine: deps
	@$(step) 8 x86-machine scripts/x86-machine.sh build

test: dist x86-machine
	@scripts/test.sh

check: dist
	@scripts/test.sh --quick

# make demo FLAVOR=x86-ansi runs it in the flavor practices run today. It
# builds only what its flavor needs: the practice's SQLite functions that the
# driver behind wine loads (the native one; the i386 one too for x86), the
# flavor itself, and dist/ of that flavor.
FLAVOR ?= amd64-unicode
practice-extension: deps
	@$(step) 2 practice-extension bash -c 'cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release && \
	  cmake --build build/native -j$(JOBS) --target practice_sqlite'

demo-dist: practice-extension $(FLAVOR) $(if $(filter x86-%,$(FLAVOR)),i386-extension x86-machine)
	@$(step) 7 dist scripts/dist.sh $(FLAVOR)

demo: demo-dist
	@scripts/demo.sh $(FLAVOR)

# make run-installer NSI=my.nsi [FLAVOR=x86-ansi] [ARGS=--postgresql]: an
# installer of one's own against the sample practice (scripts/run-installer.sh).
run-installer: dist
	@test -n "$(NSI)" || { echo "make run-installer NSI=my.nsi [FLAVOR=...] [ARGS=...]" >&2; exit 2; }
	@scripts/run-installer.sh $(ARGS) "$(NSI)" $(if $(filter command line,$(origin FLAVOR)),$(FLAVOR))

bench: native flavors
	@scripts/bench.sh
	@scripts/size-report.sh

size: flavors
	@scripts/size-report.sh

sample:
	@scripts/make-sample.sh $(LINES)

clean:
	rm -rf build dist out
