# The two entry points; the work is in scripts/.
# `make run ARGS="--serve --port 8080"` passes ARGS to the application.
.PHONY: run test build setup clean

run:
	@scripts/run $(ARGS)

test:
	@scripts/test

build:
	@scripts/setup && scripts/build

setup:
	@scripts/setup

clean:
	rm -rf build
