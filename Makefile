# The two entry points; the work is in scripts/.
.PHONY: run test build setup clean

run:
	@scripts/run

test:
	@scripts/test

build:
	@scripts/setup && scripts/build

setup:
	@scripts/setup

clean:
	rm -rf build
