// The list-update test of molecular dynamics: when to cut the shells again from the
// outer rows, and when to build the rows anew.
#include "lists/update_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/blocks.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "dynamics/run_setup.hpp"
#include "lists/list_driver.hpp"
#include "lists/report.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// The two largest of a set of squared moves (a square root is taken of these two only:
// it is monotonic, so they are the squares of the two largest moves).
struct TopTwo {
  double first = 0.0, second = 0.0;
  void add(double d) {
    if (d > first) {
      second = first;
      first = d;
    } else if (d > second) {
      second = d;
    }
  }
  void add(const TopTwo& o) {
    add(o.first);
    add(o.second);
  }
  double sum() const { return std::sqrt(first) + std::sqrt(second); }
};

double edge_change(const StructureState& st, const double* ref) {
  const double dx = st.dlx - ref[0], dy = st.dly - ref[1], dz = st.dlz - ref[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Particles of one unit of the closing pass: a few thousand keep a thread busy for
// longer than its wake-up takes.
constexpr int64_t closing_unit = 4096;

}  // namespace

ListClosing list_closing(const StructureState& st, const ListState& ls, const Array<double>& x) {
  const int64_t nc = 3 * static_cast<int64_t>(st.ntot_part);
  constexpr double never = std::numeric_limits<double>::infinity();
  // Without positions kept from a build of this structure, nothing is known: a build.
  if (!ls.x_cut.allocated() || !ls.x_build.allocated() || ls.x_cut.size() < nc || ls.x_build.size() < nc)
    return {never, never};
  const double* px = x.data();
  const double* pc = ls.x_cut.data();
  const double* pb = ls.x_build.data();
  const int64_t n = st.ntot_part;
  // One pass over the particles for both references, in units of a fixed size
  // whatever the team (the two largest of a set do not depend on how it is cut).
  const int64_t nunit = std::max<int64_t>(1, (n + closing_unit - 1) / closing_unit);
  std::vector<TopTwo> cut(static_cast<size_t>(nunit)), build(static_cast<size_t>(nunit));
#pragma omp parallel for schedule(static) num_threads(nunit > 1 ? team() : 1)
  for (int64_t u = 0; u < nunit; ++u) {
    const Block b = static_block(n, static_cast<int32_t>(nunit), static_cast<int32_t>(u));
    TopTwo c, d;
    for (int64_t i = b.lo; i < b.hi; ++i) {
      const double* r = px + 3 * i;
      const double* rc = pc + 3 * i;
      const double* rb = pb + 3 * i;
      const double cx = r[0] - rc[0], cy = r[1] - rc[1], cz = r[2] - rc[2];
      const double bx = r[0] - rb[0], by = r[1] - rb[1], bz = r[2] - rb[2];
      c.add((cx * cx + cy * cy) + cz * cz);
      d.add((bx * bx + by * by) + bz * bz);
    }
    cut[static_cast<size_t>(u)] = c;
    build[static_cast<size_t>(u)] = d;
  }
  TopTwo c, d;
  for (int64_t u = 0; u < nunit; ++u) {
    c.add(cut[static_cast<size_t>(u)]);
    d.add(build[static_cast<size_t>(u)]);
  }
  return {c.sum() + edge_change(st, ls.box_cut), d.sum() + edge_change(st, ls.box_build)};
}

void keep_list_positions(const StructureState& st, const Array<double>& x, bool full, ListState& ls) {
  const int64_t nc = 3 * static_cast<int64_t>(st.ntot_part);
  auto keep = [&](Array<double>& a, double* box) {
    if (!a.allocated() || a.size() != nc) a.allocate(Range(std::max<int64_t>(nc, 1)));
    // A copy shared among the team where there are enough values for it.
    const double* from = x.data();
    double* to = a.data();
    team_columns(nc, [&](int64_t c) { to[c] = from[c]; });
    box[0] = st.dlx;
    box[1] = st.dly;
    box[2] = st.dlz;
  };
  keep(ls.x_cut, ls.box_cut);
  if (full) keep(ls.x_build, ls.box_build);
}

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
  // A shell holds every pair within its radius plus rclh at the positions it was cut
  // at: the shells are cut again before two particles may have closed in by more than
  // rclh since (or when the largest move passes the displacement threshold). The rows
  // hold every pair within the largest radius plus rdom at the positions they were
  // built at, rdom - rclh past every shell: a cut from them is complete while no pair
  // may have closed in by more than rdom - rclh since the build, else they are built
  // anew. Every pair within its cut-off is thus in the shell its term reads.
  const ListClosing closing = [&] {
    // The test's own pass over the particles is part of what the lists cost a step.
    ScopedTimer t_lists(Timer::rordre);
    return list_closing(t.st, t.ls, xd);
  }();
  if (p.distance_max <= p.drclh && !(closing.since_cut > p.rclh)) return;
  if (p.distance_max > 10.0 * p.drclh && is_dynamics(p.work) && par.pmaster(par.nrampi)) {
    report_displacement(p.stdout_mult_file, std::sqrt(p.distance_max));
  }
  ++p.nflag;
  ++p.nflag_level;
  if (p.nflag_level >= p.ntest) {
    p.nflag_level = 0;
    p.csearch_min_level = true;
  }
  const bool full = !(closing.since_build <= p.rdom - p.rclh);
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
