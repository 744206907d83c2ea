#pragma once
// The speech engine's threads: how many a run takes and how they wait.
//
// whisper.cpp's ggml runs every step of the model on a team of threads that
// meet at a barrier after each operation. Waiting by spinning there is what
// made a run beside other work collapse: one thread preempted by that work
// holds up the others, which spin away the time it needs (a run of seconds
// took many minutes). This build runs the team with OpenMP, and a waiting
// thread sleeps at once (OMP_WAIT_POLICY=PASSIVE, set for libgomp before it
// starts, unless the environment already sets OMP_WAIT_POLICY or
// GOMP_SPINCOUNT). A thread too many then costs a little of its share, never
// the run.

#include <string>

namespace vorlane::pipeline::transcribe {

// Threads for one run: config::cpu::engine_threads(), which the engine's
// count can hold.
int engine_threads();

// How the engine's threads wait, as libgomp was told when it started: the
// value of OMP_WAIT_POLICY then ("PASSIVE" unless the environment chose),
// and GOMP_SPINCOUNT when the environment set it.
std::string wait_policy();

}  // namespace vorlane::pipeline::transcribe
