#include "lists/update_test.hpp"

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"
#include "dynamics/run_setup.hpp"
#include "lists/list_driver.hpp"
#include "lists/report.hpp"
#include "state/partage.hpp"

namespace quendar {

void euris(Partage& p, Array<double>& xd, double dt) {
  auto& par = parallel;
  Themes t(p);
  if (p.cfirst_euris) {
    p.naveg = 1;
    p.cfirst_euris = false;
    const double skin = dt >= 1.0 ? dt * p.rclh : p.rclh;
    p.coef_euris = 0.25;
    p.nflag = p.nflag_level = 0;
    // The skin left for the displacement never goes below zero: beyond 4 fs the
    // test updates at every call instead of growing its threshold again.
    const double margin = std::max(p.rclh - 0.25 * skin, 0.0);
    p.drclh = margin * margin;
  }
  const int32_t k = std::max(static_cast<int32_t>(p.coef_euris * p.rdom / p.rclh), 1);
  p.neurap = k - 1;
  p.ntest = p.neurap / 2;
  p.dist_search_level = static_cast<double>(k) * k * p.drclh * 0.25;
  if (p.distance_max <= p.drclh) return;
  if (p.distance_max > 10.0 * p.drclh && is_dynamics(p.work) && par.pmaster(par.nrampi)) {
    report_displacement(p.stdout_mult_file, std::sqrt(p.distance_max));
  }
  ++p.nflag;
  ++p.nflag_level;
  if (p.nflag_level >= p.ntest) {
    p.nflag_level = 0;
    p.csearch_min_level = true;
  }
  const bool full = p.nflag >= p.neurap;
  if (full) {
    ++p.navec;
    p.nflag = 0;
  }
  rordre(p, full, xd);
  xvinit(t.st, t.st, t.dyn, false, xd);
  p.dist_tot += p.distance_max;
  p.distance_max = 0.0;
  ++p.naveg;
  p.aveg_distance = p.dist_tot / p.naveg;
  p.daveg_distance = 0.5 / p.aveg_distance;
  const double c = 1.0 + 0.75 * (p.navec / 10.0 - 1.0);
  p.coef_euris = (c <= 1.0) ? c : 1.0;
}

}  // namespace quendar
