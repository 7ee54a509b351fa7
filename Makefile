BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps deps-program build build-program run test bench clean

deps:
	@./scripts/install-deps.sh

deps-program:
	@./scripts/install-deps.sh --program

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program alone. A new build folder is set up without the tests (whose packages may be
# missing); one that has them keeps them, for the next `make test`.
build-program: deps-program
	@if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) >/dev/null; \
	else \
	  cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null; \
	fi
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvel

run: build-program
	./$(BUILD_DIR)/quorvel

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD_DIR) --target bench

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan

# The whole suite under AddressSanitizer with UBSan, and under ThreadSanitizer. Sanitized tests
# run several times slower, so they run half as many at once: the real peers (IRC servers, the
# browser, tmux) and the tests' time limits keep the room they have in `make test`.
SAN_TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n > 3 ? n / 2 : 2 )))
.PHONY: asan tsan
asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(SAN_TEST_JOBS)

tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp" ctest --output-on-failure -j $(SAN_TEST_JOBS)
