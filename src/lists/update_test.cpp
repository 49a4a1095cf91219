#include "lists/update_test.hpp"

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"
#include "dynamics/xvinit_standin.hpp"
#include "io/format.hpp"
#include "lists/list_driver.hpp"
#include "state/partage.hpp"

namespace quendar {

void euris(Array<double>& xd, double dt) {
  auto& s = partage;
  auto& par = parallel;
  if (s.cfirst_euris) {
    s.naveg = 1;
    s.cfirst_euris = false;
    const double skin = dt >= 1.0 ? dt * s.rclh : s.rclh;
    s.coef_euris = 0.25;
    s.nflag = s.nflag_level = 0;
    // The skin left for the displacement never goes below zero: beyond 4 fs the
    // test updates at every call instead of growing its threshold again.
    const double margin = std::max(s.rclh - 0.25 * skin, 0.0);
    s.drclh = margin * margin;
  }
  const int32_t k = std::max(static_cast<int32_t>(s.coef_euris * s.rdom / s.rclh), 1);
  s.neurap = k - 1;
  s.ntest = s.neurap / 2;
  s.dist_search_level = static_cast<double>(k) * k * s.drclh * 0.25;
  if (s.distance_max <= s.drclh) return;
  if (s.distance_max > 10.0 * s.drclh && s.cwork.compare(0, 2, "dy") == 0 && par.pmaster(par.nrampi)) {
    if (par.nlproc <= 1) io::put(6, "(/,' Atomic displacement too large ',f20.4,/)", std::sqrt(s.distance_max));
    else io::put(6, "(/,' Atomic displacement too large ',i4,' ',f20.4,/)", par.nrampi, std::sqrt(s.distance_max));
  }
  ++s.nflag;
  ++s.nflag_level;
  if (s.nflag_level >= s.ntest) {
    s.nflag_level = 0;
    s.csearch_min_level = true;
  }
  const bool full = s.nflag >= s.neurap;
  if (full) {
    ++s.navec;
    s.nflag = 0;
  }
  rordre(full, xd);
  xvinit(s, s, false, xd);
  s.dist_tot += s.distance_max;
  s.distance_max = 0.0;
  ++s.naveg;
  partage.aveg_distance = s.dist_tot / s.naveg;
  partage.daveg_distance = 0.5 / partage.aveg_distance;
  const double c = 1.0 + 0.75 * (s.navec / 10.0 - 1.0);
  s.coef_euris = (c <= 1.0) ? c : 1.0;
}

}  // namespace quendar
