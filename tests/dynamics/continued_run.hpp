// A run continued step by step after the program's set-up, with the energy
// bookkeeping of the run after each step: what the dynamics tests fit their
// conserved quantities and temperatures to.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "dynamics/bookkeeping.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "state/partage.hpp"
#include "support/energy.hpp"

namespace quendar::test {

struct Series {
  std::vector<double> t, e, temp;  // time (fs), conserved quantity (kcal/mol), temperature (K)
};

// After a run has set up the record (velocities, thermostat, lists), `steps` more
// main steps of the same integrator, with the energy bookkeeping of the run after each.
inline Series continue_run(Partage& p, int32_t steps) {
  Themes t(p);
  p.cdyn = true;
  p.epot = fresh_energy(p, p.g_x, p.gr);
  xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
  int32_t nde = 0;
  Series s;
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (int32_t k = 1; k <= steps; ++k) {
    in.step(p.g_x, p.g_pt, p.epot, p.t);
    etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
    s.t.push_back(k * p.dtnhc);  // one call advances the thermostat step
    s.e.push_back(p.etots);
    s.temp.push_back(p.tcin);
  }
  return s;
}

inline double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

// Least-squares line e = a + b t: the slope b and the rms of the residuals.
struct Fit {
  double slope = 0.0, rms = 0.0;
};
inline Fit fit(const std::vector<double>& t, const std::vector<double>& e) {
  const double tm = mean(t), em = mean(e);
  double stt = 0.0, ste = 0.0;
  for (size_t k = 0; k < t.size(); ++k) {
    stt += (t[k] - tm) * (t[k] - tm);
    ste += (t[k] - tm) * (e[k] - em);
  }
  Fit f;
  f.slope = ste / stt;
  double r2 = 0.0;
  for (size_t k = 0; k < t.size(); ++k) {
    const double d = e[k] - em - f.slope * (t[k] - tm);
    r2 += d * d;
  }
  f.rms = std::sqrt(r2 / t.size());
  return f;
}

}  // namespace quendar::test
