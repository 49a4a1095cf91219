/*
 * Fills a circular state of 1391 words from a seed, steps it with shift and XOR operations, and
 * shapes the output into uniform and normal deviates. The wellu01 and wellfu01 forms all go
 * through wellrng44497a, and random_normal draws its uniforms from there in pairs. Forms without a
 * stream argument use the calling thread's own stream, so seeding through them reaches that thread
 * alone. A stream has to be seeded by wellinit before anything is drawn from it.
 */
#include "dynamics/random_streams.hpp"

#include <cmath>

#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

constexpr int32_t nwords = 1391;
// The 15 low bits split off here are the ones the recurrence does without: 1391 * 32 - 15 = 44497.
constexpr uint32_t mask_low = 0x00007FFFu, mask_high = 0xFFFF8000u;
constexpr int32_t m1 = 23, m2 = 481, m3 = 229;

thread_local WellStream stream_of_thread;

// The recurrence case that serves a draw at position i: which of the words i-2,
// i-1, i+m1, i+m3, i+m2 wrap around the circular state.
int32_t case_of(int32_t i) {
  if (i == 0) return 1;
  if (i == 1) return 2;
  if (i + m1 >= nwords) return 3;
  if (i + m3 >= nwords) return 4;
  if (i + m2 >= nwords) return 5;
  return 6;
}

}  // namespace

WellStream& ws_gbl() { return stream_of_thread; }

void wellinit(double seed0, WellStream& ws) {
  if (seed0 == 0.0) {
    io::put(message_unit(), "(1x,a)", "wellInit: seed must not be zero. Stop.");
    shutdown0("wellinit", __LINE__);
  }
  double s = seed0;
  for (int32_t j = 0; j < nwords; ++j) {
    // For a whole-number s below 2^31 the product stays under 2^46 and is exact in a double. Seed
    // 1 gives s = 16807 and a first word of 31303.
    s = std::fmod(s * 16807.0, 2147483647.0);
    const double w = ((s - 1.0) / 2147483646.0) * 4000000000.0;
    ws.state[j] = static_cast<uint32_t>(static_cast<int64_t>(w));
  }
  ws.state_i = 0;
  ws.next_case = 1;
}

void wellinit(double seed0) { wellinit(seed0, ws_gbl()); }

uint32_t mat5(uint32_t v) {
  // Bit 17 of v lands on bit 26, which the mask clears; the test below puts its effect back as an
  // XOR. So v = 1 gives 0x200, and v = 0x00020000 gives 0xB729FCEC.
  uint32_t r = ((v << 9) | (v >> 23)) & 0xFBFFFFFFu;
  if (v & 0x00020000u) r ^= 0xB729FCECu;
  return r;
}

void wellrng44497a(double& num, WellStream& ws) {
  if (ws.next_case < 1 || ws.next_case > 6) return;
  const int32_t i = ws.state_i;
  auto at = [&](int32_t k) -> uint32_t& { return ws.state[static_cast<size_t>((i + k + nwords) % nwords)]; };
  const uint32_t z0 = (at(-1) & mask_high) | (at(-2) & mask_low);
  // All inputs are read before at(0) and at(-1) are overwritten; the index then moves down one, so
  // the new at(-1) is the word tempered for output.
  const uint32_t v0 = at(0), vm1 = at(m1), vm2 = at(m2), vm3 = at(m3);
  const uint32_t z1 = (v0 ^ (v0 << 24)) ^ (vm1 ^ (vm1 >> 30));
  const uint32_t z2 = (vm2 ^ (vm2 << 10)) ^ (vm3 << 26);
  const uint32_t newv1 = z1 ^ z2;
  at(0) = newv1;
  at(-1) = z0 ^ (z1 ^ (z1 >> 20)) ^ mat5(z2) ^ newv1;
  ws.state_i = (i - 1 + nwords) % nwords;
  ws.next_case = case_of(ws.state_i);
  const uint32_t v = ws.state[static_cast<size_t>(ws.state_i)];
  uint32_t y = v ^ ((v << 7) & 0x93DD1400u);
  y ^= (y << 15) & 0xFA118000u;
  num = static_cast<double>(y) * 2.3283064365386963e-10;
}

void wellu01(double& num, WellStream& ws) { wellrng44497a(num, ws); }
void wellu01(double& num) { wellrng44497a(num, ws_gbl()); }

double wellfu01(WellStream& ws) {
  double num = 0.0;
  wellrng44497a(num, ws);
  return num;
}
double wellfu01() { return wellfu01(ws_gbl()); }

double random_normal() { return random_normal(ws_gbl()); }

double random_normal(WellStream& ws) {
  constexpr double s = 0.449871, t = -0.386595, a = 0.19600, b = 0.25472;
  constexpr double r1 = 0.27597, r2 = 0.27846;
  for (;;) {
    double u = 0.0, v = 0.0;
    wellu01(u, ws);
    wellu01(v, ws);
    v = 1.7156 * (v - 0.5);
    const double x = u - s;
    const double y = std::abs(v) - t;
    const double q = (a * y - b * x) * y + x * x;
    // A zero uniform would make the quotient infinite: that pair is drawn again.
    if (u == 0.0) continue;
    if (q < r1) return v / u;
    // Only the thin band r1 <= q <= r2 reaches the logarithm. A rejected pair costs two more
    // uniforms, so the number of draws per deviate varies.
    if (q > r2) continue;
    if (-(4.0 * u * u * std::log(u)) > v * v) return v / u;
  }
}

}  // namespace quendar
