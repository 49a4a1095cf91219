// Random-number streams of the dynamics: one WELL44497a stream per worker thread
// (1391 words of 32 bits, tempered output, uniform deviates in [0, 1)) and standard
// normal deviates by the ratio-of-uniforms method of Leva.
#pragma once

#include <cstdint>

#include "state/random_stream.hpp"

namespace quendar {

// The calling thread's stream.
WellStream& ws_gbl();

// Fills the stream from seed0 (Park-Miller sequence scaled to [0, 4e9)); a zero seed
// stops the run.
void wellinit(double seed0, WellStream& ws);
void wellinit(double seed0);

// MAT5 transformation of the recurrence.
uint32_t mat5(uint32_t v);

// One generator step with tempering and scaling; num is left unchanged when the
// stream was never seeded.
void wellrng44497a(double& num, WellStream& ws);
void wellu01(double& num, WellStream& ws);
void wellu01(double& num);
double wellfu01(WellStream& ws);
double wellfu01();

// One standard normal deviate from the calling thread's stream, or from ws.
double random_normal();
double random_normal(WellStream& ws);

}  // namespace quendar
