// End-of-run reports of the replay from its own sums.
#include "analysis/replay_report.hpp"

#include <cmath>

#include "io/format.hpp"
#include "io/units.hpp"
#include "output/frame_files.hpp"
#include "output/geom_monitor.hpp"
#include "output/text_fields.hpp"
#include "restraints/class_frames.hpp"
#include "single/decomposition_report.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// The parentheses matter: with braces this would be a string of two characters, not 80 dashes.
const std::string dashed80(80, '-');

// Boltzmann constant times 3, kcal/mol/K: <M²>/(3 kB T V) in the dielectric constant.
constexpr double three_kb = 3.0 * constants::boltzmann;

// Mean of sum into sum, spread of (sum, sum2) into sum2.
void to_mean(double& sum, double& sum2, double n) {
  // Both results are computed before either argument is overwritten, because the spread needs the
  // original sum.
  const MeanSpread m = mean_spread(sum, sum2, n);
  sum = m.mean, sum2 = m.spread;
}

}  // namespace

// The spread is the root of the mean square minus the squared mean, dividing by n and not n - 1:
// values 2 and 4 give sums 6 and 20, mean 3 and spread 1. A difference made negative by rounding
// gives 0, and without frames nothing is divided.
MeanSpread mean_spread(double sum, double sum2, double n) {
  if (n <= 0.0) return {};
  const double m = sum / n;
  const double d = sum2 / n - m * m;
  return {m, d > 0.0 ? std::sqrt(d) : 0.0};
}

// Replaces the sums in place by means and spreads. It has to run exactly once, after the last
// frame and before ncorps_tables, which prints the fields as they stand; a second call would
// divide the means by niter again.
void ncorps_means(NcorpsSums& m, int32_t ngroup, int32_t niter) {
  const double n = niter;
  for (int32_t k = 1; k <= ngroup; ++k) {
    to_mean(m.eim(k), m.eim2(k), n);
    to_mean(m.eirm(k), m.eirm2(k), n);
    to_mean(m.eiqm(k), m.eiqm2(k), n);
    to_mean(m.eipm(k), m.eipm2(k), n);
    to_mean(m.eihm(k), m.eihm2(k), n);
    to_mean(m.eidm(k), m.eidm2(k), n);
    to_mean(m.eitm(k), m.eitm2(k), n);
    to_mean(m.eiim(k), m.eiim2(k), n);
    to_mean(m.eicm(k), m.eicm2(k), n);
    // Pairs are held with k below l, the half that ncorps_tables reads; entries with l not above k
    // are left as they were.
    for (int32_t l = k + 1; l <= ngroup; ++l) {
      to_mean(m.eijm(k, l), m.eijm2(k, l), n);
      to_mean(m.eijrm(k, l), m.eijrm2(k, l), n);
      to_mean(m.eijqm(k, l), m.eijqm2(k, l), n);
      to_mean(m.eijpm(k, l), m.eijpm2(k, l), n);
      to_mean(m.eijhm(k, l), m.eijhm2(k, l), n);
      to_mean(m.eijdm(k, l), m.eijdm2(k, l), n);
      to_mean(m.eijtm(k, l), m.eijtm2(k, l), n);
      to_mean(m.eijim(k, l), m.eijim2(k, l), n);
      to_mean(m.eijcm(k, l), m.eijcm2(k, l), n);
    }
  }
  to_mean(m.eintm, m.eintm2, n);
  to_mean(m.encom, m.encom2, n);
}

void element_list(int32_t out, const FileOptions& fopt) {
  for (int32_t k = 1; k <= fopt.ngroup; ++k) io::put(out, "('   Element ',i2,' : ',a120)", k, element_names(fopt, k));
}

// True only with the extra flag, exactly two elements, and a sub-element named WION in one of
// them. The mesoscopic block of ncorps_tables reads the single pair (1,2), hence the demand for
// two elements.
bool mesoscopic_pair(const FileOptions& fopt, bool extra) {
  if (!extra || fopt.ngroup != 2) return false;
  for (int32_t k = 1; k <= 2; ++k)
    for (int32_t l = 1; l <= fopt.nelem(k); ++l)
      if (fopt.elemen(l, k) == "WION") return true;
  return false;
}

// Expects the fields as ncorps_means leaves them: the members ending in 2 are printed as rmsd and
// would be raw sums of squares before that call. The last column is eiim for single elements but
// eijcm for pairs.
void ncorps_tables(int32_t out, const FileOptions& fopt, const NcorpsSums& m, bool mesoscopic) {
  io::put(out, "(' Analyse des energies d interactions ',/)");
  io::put(out, "('  Liste des sous-elements ',/)");
  element_list(out, fopt);
  io::put(out, "(/,'  Energies des sous elements : ',/)");
  io::put(out, "(4x,'Elements',6x,'Energie',8x,'Erep',8x,'Eqq',8x,'Epol',8x,'Elh',9x,'Edisp',7x,'Etcm',7x,'Eint',/)");
  const int32_t ng = fopt.ngroup;
  for (int32_t k = 1; k <= ng; ++k) {
    io::put(out, "(6x,i2,4x,9f12.2)", k, m.eim(k), m.eirm(k), m.eiqm(k), m.eipm(k), m.eihm(k), m.eidm(k), m.eitm(k),
            m.eiim(k));
    io::put(out, "(5x,'rmsd',3x,9f12.2)", m.eim2(k), m.eirm2(k), m.eiqm2(k), m.eipm2(k), m.eihm2(k), m.eidm2(k),
            m.eitm2(k), m.eiim2(k));
    io::put(out, "(a)", "");
  }
  io::put(out, "('  Decomposition de l energie par paires d elements ',/)");
  io::put(out, "(4x,'Elements',6x,'Energie',8x,'Erep',8x,'Eqq',8x,'Epol',8x,'Elh',9x,'Edisp',7x,'Etcm',7x,'Ecoup',/)");
  for (int32_t k = 1; k <= ng; ++k)
    for (int32_t l = k + 1; l <= ng; ++l) {
      io::put(out, "(3x,i2,' - ',i2,2x,9f12.2)", k, l, m.eijm(k, l), m.eijrm(k, l), m.eijqm(k, l), m.eijpm(k, l),
              m.eijhm(k, l), m.eijdm(k, l), m.eijtm(k, l), m.eijcm(k, l));
      io::put(out, "(5x,'rmsd',3x,9f12.2)", m.eijm2(k, l), m.eijrm2(k, l), m.eijqm2(k, l), m.eijpm2(k, l),
              m.eijhm2(k, l), m.eijdm2(k, l), m.eijtm2(k, l), m.eijcm2(k, l));
      io::put(out, "(a)", "");
    }
  io::put(out, "(a80)", dashed80);
  io::put(out, "(/,' Energie d interaction et a ncorps ',/)");
  io::put(out, "('     Eint  : ',2(f15.3))", m.eintm, m.encom);
  io::put(out, "('     ecart : ',2(f15.3))", m.eintm2, m.encom2);
  io::put(out, "(a)", "");
  // The free energies are taken from the pair (1,2): its eijpm entry is printed as G(elec) and its
  // eijcm entry as G(solv).
  if (mesoscopic) {
    io::put(out, "(/,' Approche mesoscopique, energie libre de solvatation',/)");
    io::put(out, "(7x,'Grandeurs      G(elec)       G(solv)')");
    io::put(out, "(2x,'moyenne',6f14.2,1x,e11.4)", m.eijpm(1, 2), m.eijcm(1, 2));
    io::put(out, "(2x,'rmsd   ',6f14.2,1x,e11.4)", m.eijpm2(1, 2), m.eijcm2(1, 2));
  }
  io::put(out, "(a)", "");
  io::put(out, "(a80)", dashed80);
}

// Evaluates 1 + 4 pi C (<M²> - <M>²) / (3 kB T V), with C the Coulomb constant. The arguments mx,
// my and mz are sums over the frames, not means, as they are divided by the frame count here.
Dielectric replay_dielectric(const ReplaySums& s, double mx, double my, double mz) {
  Dielectric d;
  const double n = s.niter;
  if (n <= 0.0) return d;
  const double m2 = s.dptot2 / n;
  const double ax = mx / n, ay = my / n, az = mz / n;
  // The square of the mean moment is removed, so a constant moment over the replay contributes
  // nothing to the fluctuation.
  d.fluct = m2 - (ax * ax + ay * ay + az * az);
  const double v = s.vmoy / n, t = s.tmoy / n;
  // A mean volume or temperature that is not positive gives eps 0 instead of a division by zero.
  d.eps = v > 0.0 && t > 0.0 ? 1.0 + 4.0 * constants::pi * constants::coulomb * d.fluct / (three_kb * v * t) : 0.0;
  return d;
}

// Prints the means and spreads of two water dipoles, then for a periodic system the dielectric
// constant, and the Kirkwood factor only when atoms_only is set as well. The sums in s and w are
// left unchanged.
void water_dipole_report(int32_t out, const ReplaySums& s, double mx, double my, double mz,
                         const WaterDipoleSums& w, bool periodic, bool atoms_only, int32_t nwaters) {
  const double n = s.niter;
  const double debye = constants::debye;
  const MeanSpread mu = mean_spread(w.pmoy, w.pmoy2, n), q = mean_spread(w.pqmoy, w.pqmoy2, n);
  // The volume of an isolated system is that of its input box, not of the system: its
  // dielectric constant and Kirkwood factor would mean nothing.
  if (!periodic) {
    io::put(out, "(/,'     <Dipole> eau    : ',2(f8.3,'  +/- ',f6.3,' Debye'))", debye * mu.mean, debye * mu.spread,
            debye * q.mean, debye * q.spread);
    return;
  }
  const Dielectric d = replay_dielectric(s, mx, my, mz);
  io::put(out, "(/,'     <Dipole> eau    : ',2(f8.3,'  +/- ',f6.3,' Debye'),' epsilon : ',f6.2)", debye * mu.mean,
          debye * mu.spread, debye * q.mean, debye * q.spread, d.eps);
  if (!atoms_only) return;
  // The factor is the fluctuation over the number of waters times their mean square dipole: 60
  // over 100 waters at 0.25 gives 2.4. The Debye conversion is left out, as it would cancel in the
  // ratio.
  const double mu2 = n > 0.0 ? w.pmoy2 / n : 0.0;
  if (nwaters > 0 && mu2 > 0.0)
    io::put(out, "(/,'    Facteur de Kirkwood      : ',2(f8.4,2x))", d.fluct / (nwaters * mu2));
  else
    io::put(out, "(/,'    Facteur de Kirkwood      : ',2x,'no water dipole')");
}

// For each pair i < j the angle stands one element after the pair's slot in vgm, and its sum and
// sum of squares fill two adjacent elements of avegm. The vector is not resized here, so it must
// already hold all pairs.
void avegm_add(std::vector<double>& avegm, int32_t maxgm, const Array<double>& vgm, int32_t log) {
  for (int32_t i = 1; i <= maxgm; ++i)
    for (int32_t j = i + 1; j <= maxgm; ++j) {
      const int32_t k = gm_slot(i, j);
      const double angle = vgm(k + 1);
      const size_t a = avegm_slot(maxgm, i, j);
      avegm[a] += angle;
      avegm[a + 1] += angle * angle;
      if (log > 0) io::put(log, "(' Angle ',i3,'-',i3,1x,f8.2,1x,f8.2)", i, j, vgm(k), angle);
    }
}

// Must get the maxgm used in avegm_add, because it enters the slot calculation. The sums are only
// read, so the table can be printed again.
void avegm_table(int32_t out, const std::vector<double>& avegm, int32_t maxgm, int32_t niter) {
  io::put(out, "(/,' Orientation moyenne des sous-elements :',/)");
  for (int32_t i = 1; i <= maxgm; ++i)
    for (int32_t j = i + 1; j <= maxgm; ++j) {
      const size_t a = avegm_slot(maxgm, i, j);
      const MeanSpread m = mean_spread(avegm[a], avegm[a + 1], niter);
      io::put(out, "(6x,i3,'-',i3,2(3x,f6.2))", i, j, m.mean, m.spread);
    }
}

// Checks rows 1 and 2 of column 0, the two atoms that cla_files names in its header. The tests run
// left to right, so no element is read before the array is known to be allocated and long enough.
bool class_frame_ready(const StructureArrays& arr) {
  return arr.nalpha.allocated() && arr.nalpha.ubound(1) >= 2 && arr.nalpha(1, 0) > 0 && arr.nalpha(2, 0) > 0;
}

// Expresses each atom in the axes that reperec returns for this frame, so overall motion of the
// structure drops out, and adds the local coordinates with their products to the sums that
// cla_files averages.
void local_frame_add(const StructureState& st, const Topology& top, const Array<double, 1>& xd, LocalFrameSums& s) {
  const size_t n3 = size_t(3 * st.nato);
  // Sizes the sums on the first frame. A changed atom count also clears them, which discards the
  // frames added so far.
  if (s.xa.size() != n3) s.xa.assign(n3, 0.0), s.xa_init.assign(n3, 0.0), s.xa_last.assign(n3, 0.0);
  const int32_t nc = top.nca(1);
  double g[3] = {0.0, 0.0, 0.0};
  for (int32_t k = 1; k <= nc; ++k)
    for (int c = 0; c < 3; ++c) g[c] += xd(3 * st.nalpha(k, 1) - 2 + c);
  // The centre weighs its atoms equally, without masses; with no atoms it stays at the origin.
  if (nc > 0)
    for (double& c : g) c /= nc;
  const Frame f = reperec(st, 1, g, xd.data());
  for (int32_t i = 1; i <= st.nato; ++i) {
    const double d[3] = {xd(3 * i - 2) - g[0], xd(3 * i - 1) - g[1], xd(3 * i) - g[2]};
    const double a = f.u[0] * d[0] + f.u[1] * d[1] + f.u[2] * d[2];
    const double b = f.v[0] * d[0] + f.v[1] * d[1] + f.v[2] * d[2];
    const double c = f.w[0] * d[0] + f.w[1] * d[1] + f.w[2] * d[2];
    // The sums count from zero while atoms count from 1: atom 1 fills slots 0 to 2, atom 2 slots 3
    // to 5.
    const size_t o = size_t(3 * i - 3);
    s.xa[o] += a, s.xa[o + 1] += b, s.xa[o + 2] += c;
    // Despite their names, xa_init holds the squares and xa_last the products ab, ac and bc. With
    // the means they give the full covariance of each atom's local position.
    s.xa_init[o] += a * a, s.xa_init[o + 1] += b * b, s.xa_init[o + 2] += c * c;
    s.xa_last[o] += a * b, s.xa_last[o + 1] += a * c, s.xa_last[o + 2] += b * c;
  }
}

// Needs niter of at least 1, since the sums are scaled by its inverse, and sums filled for the
// same atoms as st.
void cla_files(const std::string& nom3, const StructureState& st, const LocalFrameSums& s, int32_t niter,
               FrameFileState& fs) {
  const double r = 1.0 / niter;
  const int32_t unit = open_named(nom3, ".cla", io::Status::unknown, io::Form::formatted);
  io::put(unit, "('# Fichier vecteur morpholgie, atomes definissant le repere local : ',2(i6,1x))",
          st.neq2(st.nalpha(1, 0)), st.neq2(st.nalpha(2, 0)));
  // Lines follow the numbering i of the output, and neq(i) gives the atom whose sums are printed;
  // the header goes the other way through neq2.
  for (int32_t i = 1; i <= st.nato; ++i) {
    const size_t o = size_t(3 * st.neq(i) - 3);
    // Columns are three means, three mean squares and three mean products, not variances: a reader
    // gets the variance along the first axis as column 4 minus the square of column 1, not
    // counting the atom number.
    io::put(unit, "(i6,1x,9(f12.4,1x))", i, r * s.xa[o], r * s.xa[o + 1], r * s.xa[o + 2], r * s.xa_init[o],
            r * s.xa_init[o + 1], r * s.xa_init[o + 2], r * s.xa_last[o], r * s.xa_last[o + 1], r * s.xa_last[o + 2]);
  }
  io::close(unit);
  // The mean local coordinates as they stand (no inertia frame applied).
  Array<double> x{Range(int64_t(3) * st.ntot_part)};
  for (int32_t i = 1; i <= st.nato; ++i)
    for (int c = 0; c < 3; ++c) x(3 * i - 2 + c) = r * s.xa[size_t(3 * i - 3 + c)];
  FrameMode mode;
  mode.cproj_inertia = true;
  cxyzf(2, nom3, x, st, mode, fs);
}

// Writes one line per occupied bin, so a pair of values absent from the file has frequency 0. Bin
// i stands at lo1 + i d1: with lo1 = -180 and d1 = 5, bin 3 prints as -165.
void his_file(const std::string& nom3, const Array<int32_t, 2>& nahist, double lo1, double d1, double lo2, double d2) {
  const int32_t unit = open_named(nom3, ".his", io::Status::unknown, io::Form::formatted);
  io::put(unit, "('#  par1      par2      freq ')");
  for (int32_t i = nahist.lbound(1); i <= nahist.ubound(1); ++i)
    for (int32_t j = nahist.lbound(2); j <= nahist.ubound(2); ++j)
      // Nine columns, so that the lower edge of a torsion range (-180 degrees) fits.
      if (nahist(i, j) != 0) io::put(unit, "(f9.4,2x,f9.4,2x,i6)", lo1 + i * d1, lo2 + j * d2, nahist(i, j));
  io::close(unit);
}

}  // namespace quendar
