/*
 * Writes and reads back small text series of a dynamics run: segment values, off-diagonal stress,
 * evaporation events, and diffusion or velocity data. The stress and evaporation functions keep
 * their unit and a row buffer in a series struct that the caller holds between calls; a first call
 * opens the file and returns without sampling, later calls fill rows, and a last call flushes and
 * closes. The displacement function instead starts when its start flag is set, which it clears
 * itself. It collects squared displacements over a window, fits a line through them with the
 * least-squares routine here, and leaves the scaled slope and its error in the struct. Buffers
 * fill whether or not the process is the one that writes.
 */
#include "output/series.hpp"

#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "fmm/kernels/moments.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

int32_t open_series(const std::string& nom3, std::string_view ext, io::Status status,
                    io::Position pos = io::Position::rewind) {
  return open_named(nom3, ext, status, io::Form::formatted, pos);
}

// |a - b|² of the particle whose components start at 3k - 2.
double squared_shift(const Array<double>& a, const Array<double>& b, int32_t k) {
  double s = 0.0;
  // Coordinates are flat and 1-based, three per particle: k = 2 covers components 4 to 6.
  for (int32_t c = 3 * k - 2; c <= 3 * k; ++c) s += (a(c) - b(c)) * (a(c) - b(c));
  return s;
}

}  // namespace

// Status unknown accepts an existing file as well as a new one, so rows of an earlier run survive
// for seg_restart to read.
int32_t seg_open(const std::string& nom3) { return open_series(nom3, ".seg", io::Status::unknown); }

void seg_sample(int32_t unit, int32_t nitdyn, double rg_seg_ftor) {
  io::write_unit(unit, " " + free_int(nitdyn) + " " + free_real(rg_seg_ftor) + "\n");
}

// Scans from the top of the file until a row lies past nitdyn, a line does not parse, or the file
// ends. If not even the first line parses, rg_seg_ftor keeps the caller's value.
void seg_restart(int32_t unit, int32_t nitdyn, double& rg_seg_ftor) {
  io::rewind(unit);
  std::string line;
  for (int64_t nrec = 0; nrec < 2147483647; ++nrec) {
    if (io::read_line(unit, line, 1024) != io::ReadResult::ok) break;
    const auto w = line_words(line);
    int64_t n = 0;
    double v = 0.0;
    if (w.size() < 2 || !io::try_int(w[0], n) || !io::try_real(w[1], v)) break;
    rg_seg_ftor = v;
    if (n > nitdyn) break;
  }
  // After a stop on a row past nitdyn, this puts the unit back in front of that row.
  io::backspace(unit);
}

// Unweighted least-squares line y = a + b x with standard errors. With n < 1 the default LineFit
// is returned. For x = 0, 1, 2 and y = 1, 3, 5: sx = 3, sy = 9, st2 = 2, sty = 4, so b = 2, a = (9
// - 3 * 2) / 3 = 1 and chi2 = 0.
LineFit reglin(const double* x, const double* y, int32_t n) {
  LineFit f;
  if (n < 1) return f;
  double sx = 0.0, sy = 0.0;
  for (int32_t i = 0; i < n; ++i) sx += x[i], sy += y[i];
  const double mean_x = sx / n;
  double st2 = 0.0, sty = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    // Centring x makes the t sum to zero, so the mean of y drops out of sty and need not be
    // subtracted.
    const double t = x[i] - mean_x;
    st2 += t * t;
    sty += t * y[i];
  }
  // All abscissae equal: no slope can be fitted; the line is the mean of y.
  f.b = st2 > 0.0 ? sty / st2 : 0.0;
  f.a = (sy - sx * f.b) / n;
  for (int32_t i = 0; i < n; ++i) f.chi2 += (y[i] - f.a - f.b * x[i]) * (y[i] - f.a - f.b * x[i]);
  // Standard errors need n - 2 > 0 degrees of freedom and a spread in x.
  if (n > 2 && st2 > 0.0) {
    // No errors are given for the points, so their spread is estimated from the residuals around
    // the fitted line.
    const double sigdat = std::sqrt(f.chi2 / (n - 2));
    f.siga = std::sqrt((1.0 + sx * sx / (n * st2)) / n) * sigdat;
    f.sigb = std::sqrt(1.0 / st2) * sigdat;
  }
  return f;
}

// Buffers one xy, xz, yz row per call and writes them in blocks of 1000. The first call only opens
// the file and writes the header; the last call still adds its own row before flushing.
void stress_tensor_output(bool cfirst, bool clast, const std::string& nom3, const StructureState& st,
                          const Array<double>& pt, const StressInputs& in, StressSeries& ss, int32_t out) {
  constexpr int32_t block = 1000;
  if (in.nlproc > 1) {
    io::put(out, "(/,' Warning : pressure stress tensot not computed in MPI mode ',/)");
    return;
  }
  const bool writes = parallel.pmaster_file(parallel.nrampi);
  auto flush_rows = [&](int32_t upto) {
    for (int32_t r = 1; writes && r <= upto; ++r)
      io::put(ss.numstres, "(4(2x,f16.8))", ss.rows[size_t(r)][0], ss.rows[size_t(r)][1], ss.rows[size_t(r)][2]);
  };
  if (cfirst) {
    ss.rows.assign(block + 1, {0.0, 0.0, 0.0});
    ss.nstep = 0;
    // The name is compared as well as the open state, because the unit number may meanwhile belong
    // to another file, which must not be closed.
    if (!ss.nomstres.empty() && io::is_open(ss.numstres) && io::name_of(ss.numstres) == ss.nomstres)
      io::close(ss.numstres);
    ss.numstres = open_series(nom3, ".str", io::Status::replace);
    ss.nomstres = io::name_of(ss.numstres);
    if (writes)
      io::put(ss.numstres,
              "('#  xy    xz   yz     time step ',f8.2, ' fs, volume ',f20.2,' angs3, temperature ',f8.2,' K')",
              in.outer_step, in.vbox, in.t);
    return;
  }
  if (ss.rows.empty()) return;  // no series started
  // Kinetic part sum p_a p_b / m in kcal/mol.
  double kxy = 0.0, kxz = 0.0, kyz = 0.0;
  for (int32_t i = 1; i <= st.natc; ++i) {
    const double dm = 1.0 / (st.cmatom(i) * constants::kinetic);
    const double px = pt(3 * i - 2), py = pt(3 * i - 1), pz = pt(3 * i);
    kxy += px * py * dm;
    kxz += px * pz * dm;
    kyz += py * pz * dm;
  }
  // The drift's position-constraint part belongs to the step before.
  for (int c = 0; c < 3; ++c) ss.rows[size_t(ss.nstep)][size_t(c)] += in.cons_old[size_t(c)];
  // The increment must follow the cons_old addition, which targets the previous row. At nstep 0
  // that addition lands in row 0, which flush_rows skips since it starts at 1.
  ++ss.nstep;
  // The order xy, xz, yz must match that of virial, rec0, cons and cons_old, and the file header.
  const std::array<double, 3> kin{kxy, kxz, kyz};
  for (int c = 0; c < 3; ++c)
    ss.rows[size_t(ss.nstep)][size_t(c)] = kin[size_t(c)] - in.virial[size_t(c)] + in.rec0[size_t(c)] + in.cons[size_t(c)];
  if (ss.nstep == block) {
    flush_rows(block);
    ss.rows[0] = {0.0, 0.0, 0.0};
    ss.nstep = 0;
  }
  if (clast) {
    flush_rows(ss.nstep);
    io::close(ss.numstres);
    ss.rows.clear();
    ss.nstep = 0;
  }
}

// Records at most one event per call, as the molecule number and the step; the step becomes a time
// only at the flush, through step_fs. The first call also sizes and clears cevap and resets nevap.
void evaporation(bool cfirst, bool clast, const std::string& nom3, bool crest, int32_t molecule_tot_num,
                 int32_t nitdyn, double step_fs, int32_t& nevap, Array<lbool>& cevap, EvaporationSeries& es) {
  constexpr int32_t block = 1000;
  const bool writes = parallel.pmaster_file(parallel.nrampi);
  auto flush_rows = [&](int32_t upto) {
    for (int32_t r = 1; writes && r <= upto; ++r)
      io::put(es.numstres, "('  ',i10,'  ',f15.1)", es.rows[size_t(r)][0], es.rows[size_t(r)][1] * step_fs);
  };
  if (cfirst) {
    es.rows.assign(block + 1, {0, 0});
    es.nstep = 0;
    if (!es.nomstres.empty() && io::is_open(es.numstres) && io::name_of(es.numstres) == es.nomstres)
      io::close(es.numstres);
    // A restart appends to the lines of the earlier run.
    es.numstres = crest ? open_series(nom3, ".eva", io::Status::unknown, io::Position::append)
                        : open_series(nom3, ".eva", io::Status::replace);
    es.nomstres = io::name_of(es.numstres);
    if (!crest && writes) io::put(es.numstres, "('#  molecule  time ')");
    cevap.deallocate();
    cevap.allocate(Range(std::max(molecule_tot_num, 0)));
    cevap.fill(0);
    nevap = 0;
    return;
  }
  if (es.rows.empty()) return;
  if (clast) {
    flush_rows(es.nstep);
    io::close(es.numstres);
    es.rows.clear();
    es.nstep = 0;
    return;
  }
  if (nevap > 0) {
    ++es.nstep;
    es.rows[size_t(es.nstep)] = {nevap, nitdyn};
    // Clearing nevap marks the event as consumed; otherwise the next call would record it again.
    nevap = 0;
  }
  if (es.nstep == block) {
    flush_rows(block);
    es.nstep = 0;
  }
}

// Has two modes, chosen by n_diffusion[1]: zero writes the centre-of-mass velocity of one
// molecule, anything else fits a diffusion coefficient to squared displacements between xdepi and
// xdep. This function sets xdep only at the end of a window, so the caller must advance it in
// between.
void deplace(bool& cstart, const std::string& nom3, const Array<double>& xd, const Array<double>& pt,
             const StructureState& st, const Topology& top, const GroupState& grp, const DiffusionInputs& in,
             Array<double>& xdepi, Array<double>& xdep, DiffusionSeries& ds) {
  constexpr double coefdep = 1.0 / 60.0;  // slope in Å²/fs to D in cm²/s: 1/6 of it, 1 Å²/fs = 0.1 cm²/s
  const bool writes = parallel.pmaster_file(parallel.nrampi);
  const bool velocity = in.n_diffusion[1] == 0;
  if (cstart) ds.ntdep = ds.ndata = 0;
  ds.ntdep += in.npasdyn;
  if (cstart) {
    cstart = false;
    if (velocity) {
      ds.numpt = open_series(nom3, ".vit", io::Status::replace);
      ds.nion = 0;
      // Looks for the molecule that contains atom n_diffusion[0]. Molecule m owns entries nmolec(m
      // - 1) + 1 to nmolec(m) of molec.
      for (int32_t m = 1; m <= top.molecule_tot_num && ds.nion == 0; ++m)
        for (int32_t j = top.nmolec(m - 1) + 1; j <= top.nmolec(m); ++j)
          if (top.molec(j) == in.n_diffusion[0]) {
            ds.nion = m;
            break;
          }
      if (ds.nion == 0) fatal("(//,' Error deplace : no molecule identified, must stop',//)");
      double mass = 0.0;
      for (int32_t j = top.nmolec(ds.nion - 1) + 1; j <= top.nmolec(ds.nion); ++j) mass += st.cmatom(top.molec(j));
      ds.dmass = 1.0 / mass;
      if (writes) io::put(ds.numpt, "('#  ptx  pty  ptz ')");
      ds.pt_ion.assign(DiffusionSeries::maxdep, {0.0, 0.0, 0.0});
      ds.nloc = 0;
    } else {
      ds.numdif = open_series(nom3, ".dif", io::Status::replace);
      ds.temps.assign(DiffusionSeries::maxdep, 0.0);
      ds.dislin.assign(DiffusionSeries::maxdep, 0.0);
    }
  }
  if (velocity) {
    std::array<double, 3> p{0.0, 0.0, 0.0};
    for (int32_t j = top.nmolec(ds.nion - 1) + 1; j <= top.nmolec(ds.nion); ++j)
      for (int c = 0; c < 3; ++c) p[size_t(c)] += pt(3 * top.molec(j) - 2 + c);
    ++ds.nloc;
    for (int c = 0; c < 3; ++c) ds.pt_ion[size_t(ds.nloc - 1)][size_t(c)] = ds.dmass * p[size_t(c)];
    // Flush every w rows; a run shorter than one step still flushes at every row.
    const int32_t w = std::max(1, std::min(DiffusionSeries::maxdep, in.nstepd / std::max(1, in.npasdyn)));
    if (ds.nloc % w == 0) {
      for (int32_t r = 0; writes && r < ds.nloc; ++r)
        io::put(ds.numpt, "(1x,3(f16.12,2x))", ds.pt_ion[size_t(r)][0], ds.pt_ion[size_t(r)][1],
                ds.pt_ion[size_t(r)][2]);
      ds.nloc = 0;
    }
    return;
  }
  // The window end is tested before sampling because a full window would also pass the sampling
  // test below; it is reported, not sampled.
  if (ds.ntdep % in.naveg_short == 0) {
    if (writes) {
      io::put(ds.numdif, "('#   Temps   Coefficient ')");
      for (int32_t k = 0; k < ds.ndata; ++k)
        io::put(ds.numdif, "(4x,f15.3,4x,f15.10)", ds.temps[size_t(k)], ds.dislin[size_t(k)]);
    }
    const LineFit f = reglin(ds.temps.data(), ds.dislin.data(), ds.ndata);
    ds.chi2 = f.chi2;
    // A slope of 0.0006 Å²/fs gives 0.0006 / 60 = 1e-5 cm²/s.
    ds.depmoy = f.b * coefdep;
    ds.depmoy2 = f.sigb * coefdep;
    ds.cdepout = true;
    // Both arrays restart from the current positions, so the next window measures displacement
    // from zero.
    for (int32_t c = 1; c <= st.nvarc; ++c) xdepi(c) = xdep(c) = xd(c);
    ds.ntdep = ds.ndata = 0;
    return;
  }
  // Only the second half of the window is sampled, at multiples of a thousandth of it. With
  // naveg_short = 100000, samples fall at 50100, 50200, up to 99900. The 64-bit product is needed
  // because 1000 * ntdep overflows 32 bits once ntdep passes 2147483.
  if (ds.ntdep <= in.naveg_short / 2 || (int64_t(1000) * ds.ntdep) % in.naveg_short != 0) return;
  // ndata counts from 1 while the vectors are indexed from 0, hence the ndata - 1 below; the check
  // comes before the write so the vectors are not overrun.
  if (++ds.ndata > DiffusionSeries::maxdep)
    fatal("(/,' Deplace : depassement maxdep ',i8,1x,i8,/)", DiffusionSeries::maxdep, ds.ndata);
  double s = 0.0;
  // A positive n_diffusion[0] follows that single particle; otherwise the squared displacement is
  // averaged over the waters nwi to nwf.
  if (in.cbox && in.n_diffusion[0] >= 1) {
    s = squared_shift(xdepi, xdep, in.n_diffusion[0]);
  } else if (in.cbox && grp.nwf >= grp.nwi) {
    // Centre of mass of each water, the second hydrogen weighted as the first.
    for (int32_t g = grp.nwi; g <= grp.nwf; ++g) {
      // molh holds eight entries per group: group 1 has its oxygen and hydrogens at 1, 2 and 3,
      // group 2 at 9, 10 and 11.
      const int32_t o = grp.molh(8 * g - 7), h1 = grp.molh(8 * g - 6), h2 = grp.molh(8 * g - 5);
      const double m1 = st.cmatom(o), m2 = st.cmatom(h1), dm = 1.0 / (m1 + 2.0 * m2);
      double d2 = 0.0;
      for (int c = -2; c <= 0; ++c) {
        const double ri = (m1 * xdepi(3 * o + c) + m2 * (xdepi(3 * h1 + c) + xdepi(3 * h2 + c))) * dm;
        const double rc = (m1 * xdep(3 * o + c) + m2 * (xdep(3 * h1 + c) + xdep(3 * h2 + c))) * dm;
        d2 += (ri - rc) * (ri - rc);
      }
      s += d2;
    }
    s /= grp.nwf - grp.nwi + 1;
  }
  if (in.cboxs) {
    const int32_t l = in.npart_level;
    for (int32_t k = st.npart_tot(l - 1) + 1; k <= st.npart_tot(l); ++k) s += squared_shift(xdepi, xdep, k);
    s /= st.npart_tot(l) - st.npart_tot(l - 1) + 1;
  }
  ds.dislin[size_t(ds.ndata - 1)] = s;
  // Time is counted from the start of the window, not of the run, as ntdep is reset at each
  // report.
  ds.temps[size_t(ds.ndata - 1)] = ds.ntdep * in.diter * in.dt;
}

}  // namespace quendar
