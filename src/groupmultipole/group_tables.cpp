// Group tables of the group-multipole electrostatics: partition of the structure into
// groups of at most eight atoms, member weights (1 / number of groups holding the
// atom), weighted field charges, the ion list and the coverage check.
#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

constexpr int32_t slots = 8;

int32_t member_count(const Array<int32_t>& molh, int32_t k) {
  int32_t n = 0;
  while (n < slots && molh(slots * k - 7 + n) != 0) ++n;
  return n;
}

bool ion_type(int32_t t) { return t >= 40 && t <= 56; }

}  // namespace

void check_fmm_new(const EnergyOptions& eopt, const CheckedSettings& chk) {
  // The charge-correction switch runs from rmin3 to the group cut-off: it needs a
  // positive width.
  if (!(chk.rmin3 < eopt.rlimg2))
    fatal("(//,' Error: start of the short-range charge switch ',f10.4,' not below the group cut-off ',"
          "f10.4,', must stop ',//)",
          chk.rmin3, eopt.rlimg2);
}

void extract_molh_fmm(int32_t out, const StructureCounts& cnt, const StructureArrays& arr,
                      const ConnectivityState& con, const SpecialTypes& sp, const RunState& run, GroupState& grp,
                      GroupMultipoleArrays& gm) {
  const int32_t nato = cnt.nato;
  Array<int32_t>& molh = grp.molh;
  const int32_t npi = grp.nfings + 1;

  // 1. Lone atoms: alone in a group of the polarizable range.
  std::vector<uint8_t> lone(static_cast<size_t>(nato) + 1, 0), merged(lone);
  for (int32_t k = npi; k <= grp.nfin_polarizable; ++k)
    if (molh(slots * k - 7) != 0 && molh(slots * k - 6) == 0) lone[molh(slots * k - 7)] = 1;

  // 2. Merging into groups of two or more members, polarizable range first.
  auto merge = [&](int32_t k) {
    int32_t n = member_count(molh, k);
    if (n < 2) return;
    const int32_t n0 = n;
    auto append = [&](int32_t a, const char* stop) {
      if (n == slots) fatal("(//,a,//)", std::string(stop));
      molh(slots * k - 7 + n) = a;
      ++n;
      lone[a] = 0;
      merged[a] = 1;
    };
    for (int32_t m = 0; m < n0; ++m) {
      const int32_t a = molh(slots * k - 7 + m);
      for (int32_t b = 1; b <= con.list_stretch(0, a); ++b) {
        const int32_t bond = con.list_stretch(b, a);
        const int32_t b1 = con.mbond(1, bond), b2 = con.mbond(2, bond);
        if (b1 == a && lone[b2]) append(b2, " Error extract_molh_fmm_1, must stop ");
        if (b2 == a && lone[b1]) append(b1, " Error extract_molh_fmm_2, must stop ");
      }
    }
  };
  for (int32_t k = npi; k <= grp.nfin_polarizable; ++k) merge(k);
  for (int32_t k = grp.nooi; k <= grp.nfings; ++k) merge(k);
  for (int32_t k = 1; k <= grp.nfinlh; ++k) merge(k);

  // 3. Cleaning: one-member groups whose atom was merged leave the range.
  for (int32_t k = npi; k <= grp.nfin_polarizable;) {
    const int32_t n = member_count(molh, k);
    if (n == 1 && merged[molh(slots * k - 7)]) {
      for (int32_t g = k; g < grp.nfin_polarizable; ++g)
        for (int32_t s = 0; s < slots; ++s) molh(slots * g - 7 + s) = molh(slots * (g + 1) - 7 + s);
      for (int32_t s = 0; s < slots; ++s) molh(slots * grp.nfin_polarizable - 7 + s) = 0;
      --grp.nfin_polarizable;
      continue;
    }
    if (n > 0) {
      const int32_t a = molh(slots * k - 7);
      io::put(out, "(a,3(1x,i0),1x,a,1x,a)", " a1 ", k, n, a, arr.chtype(a), arr.resn(a));
    }
    ++k;
  }

  // 4. Listing of the cleaned range.
  for (int32_t k = npi; k <= grp.nfin_polarizable; ++k) {
    const int32_t n = member_count(molh, k);
    std::vector<int32_t> atoms;
    std::vector<std::string> names;
    for (int32_t m = 0; m < n; ++m) {
      atoms.push_back(molh(slots * k - 7 + m));
      names.push_back(arr.chtype(atoms.back()));
    }
    if (n == 0) {
      io::put(out, "(a,i0)", " cleaned ", k);
      continue;
    }
    const std::string f = "(a,i0," + std::to_string(n) + "(1x,i0)," + std::to_string(n) + "(1x,a),1x,a)";
    io::put(out, f, " cleaned ", k, atoms, names, arr.resn(atoms[0]));
  }

  // 5. Selection of non-overlapping groups; the four shareable types may be shared.
  std::vector<uint8_t> shareable(201, 0), used(static_cast<size_t>(nato) + 1, 0);
  for (int32_t t : {sp.ntype_cback, sp.ntype_chol, sp.ntype_csulf, sp.ntype_cgua})
    if (t >= 1 && t <= 200) shareable[t] = 1;
  const int32_t ncand = std::max(0, grp.nfinlh) + std::max(0, grp.nfings - grp.nooi + 1) +
                        std::max(0, grp.nfin_polarizable - grp.nfings);
  const int32_t cap = std::max({grp.nfin_polarizable, ncand, 0});
  gm.molh_fmm.allocate(Range(-1, cap));
  int32_t G = 0, Gn = 0;
  auto take = [&](int32_t k) {
    const int32_t n = member_count(molh, k);
    if (n == 0) return;
    for (int32_t m = 0; m < n; ++m)
      if (used[molh(slots * k - 7 + m)]) return;
    gm.molh_fmm(++G) = k;
    for (int32_t m = 0; m < n; ++m) {
      const int32_t a = molh(slots * k - 7 + m);
      if (!shareable[arr.ntype(a)]) used[a] = 1;
    }
  };
  for (int32_t k = 1; k <= grp.nfinlh; ++k) take(k);
  for (int32_t k = grp.nooi; k <= grp.nfings; ++k) take(k);
  Gn = G;
  for (int32_t k = npi; k <= grp.nfin_polarizable; ++k) take(k);
  gm.molh_fmm(-1) = G;
  gm.molh_fmm(0) = Gn;

  // 7. Weights and weighted charges.
  std::vector<int32_t> count(static_cast<size_t>(nato) + 1, 0), nmem(static_cast<size_t>(G) + 1, 0);
  for (int32_t j = 1; j <= G; ++j) {
    nmem[j] = member_count(molh, gm.molh_fmm(j));
    for (int32_t m = 0; m < nmem[j]; ++m) ++count[molh(slots * gm.molh_fmm(j) - 7 + m)];
  }
  gm.qq_fmm.allocate(Range(0, slots - 1), Range(1, cap));
  gm.weight_fmm.allocate(Range(0, slots - 1), Range(1, cap));
  gm.length_molh_fmm.allocate(Range(1, 2), Range(1, G));
  gm.member_fmm.allocate(Range(0, slots - 1), Range(1, G));
  const int32_t V = run.n_vec_length;
  gm.qq_group.allocate(Range(0, G - (G + 1) % V + V));
  int32_t M = 0;
  for (int32_t j = 1; j <= G; ++j) {
    const int32_t k = gm.molh_fmm(j), L = nmem[j] - 1;
    double qsum = 0.0;
    for (int32_t m = 0; m <= L; ++m) {
      const int32_t a = molh(slots * k - 7 + m);
      const double w = 1.0 / count[a];
      gm.member_fmm(m, j) = a;
      gm.weight_fmm(m, j) = w;
      gm.qq_fmm(m, j) = arr.qe(a) * w;
      qsum += gm.qq_fmm(m, j);
    }
    // 8. Lengths: outside the polarizable range the charged range ends at the last
    // charged member.
    gm.length_molh_fmm(2, j) = L;
    int32_t L1 = L;
    if (k <= grp.nfings)
      while (L1 >= 0 && gm.qq_fmm(L1, j) == 0.0) --L1;
    gm.length_molh_fmm(1, j) = L1;
    gm.qq_group(j) = qsum;
    M = std::max(M, L);
  }

  // 6. Ions: each counted once, as a member of its group when it has one, else as a
  // single atom.
  std::vector<int32_t> ions;
  for (int32_t a = 1; a <= nato; ++a)
    if (ion_type(arr.ntype(a)) && count[a] == 0) ions.push_back(a);
  gm.list_ion_fmm.allocate(Range(0, static_cast<int64_t>(ions.size())));
  gm.list_ion_fmm(0) = static_cast<int32_t>(ions.size());
  for (size_t n = 0; n < ions.size(); ++n) gm.list_ion_fmm(static_cast<int64_t>(n) + 1) = ions[n];

  // 9. Coverage of every charged and every polarizable atom.
  bool problem = false;
  for (int32_t a = 1; a <= nato; ++a) {
    const bool covered = count[a] > 0 || (ion_type(arr.ntype(a)) && count[a] == 0);
    if (covered) continue;
    if (std::abs(arr.qe(a)) > 0.0) {
      io::put(out, "(a,2(1x,i0),1x,a,1x,es15.7,1x,l1)", " Charged group problem ", a, arr.ntype(a), arr.chtype(a),
              arr.qe(a), false);
      problem = true;
    }
    if (arr.npera(a)) {
      io::put(out, "(a,2(1x,i0),1x,a,1x,es15.7,1x,l1,1x,a)", " Polarizable group problem ", a, arr.ntype(a),
              arr.chtype(a), arr.qe(a), false, arr.resn(a));
      problem = true;
    }
  }
  if (problem) fatal("(//,a,//)", std::string(" Error deflh : atoms not identified for new fmm, must stop "));

  // 10. Field work vectors, zero.
  for (auto* v : {&gm.xvec_fmm, &gm.yvec_fmm, &gm.zvec_fmm}) v->allocate(Range(0, M), Range(1, G));
}

}  // namespace quendar
