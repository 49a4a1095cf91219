// Clusters by a distance cut-off between atoms of two types, followed from frame to
// frame by the share of a tracked cluster's atoms found together again (above 0.8:
// it lives on); lifetimes in ps. Association of two kinds of molecules by the
// distance of their centres, and G12(R) = V(R) (<N1 N2>/(<N1><N2>) - 1) (Å^3) from
// the numbers of each kind in spheres of radius R about the origin.
#include "analysis/cluster_analyses.hpp"

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

double dist2(const Array<double, 1>& x, int32_t a, int32_t b) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = x(3 * a - 2 + c) - x(3 * b - 2 + c);
    s += d * d;
  }
  return s;
}

// Clusters of the frame: each a list of atoms in the order found, lowest list
// position first; single atoms are left out.
std::vector<std::vector<int32_t>> clusters_of(const ClusterLifetimes& s, const Array<double, 1>& x) {
  const size_t ntot = s.list_atom.size();
  std::vector<char> identified(ntot, 0);
  std::vector<std::vector<int32_t>> out;
  std::vector<size_t> members;
  for (size_t i = 0; i < ntot; ++i) {
    if (identified[i]) continue;
    identified[i] = 1;
    members.assign(1, i);
    // Grow by every unidentified atom within the cut-off of a member, until a full
    // scan of the members adds nothing.
    for (size_t m = 0; m < members.size(); ++m)
      for (size_t j = 0; j < ntot; ++j)
        if (!identified[j] && dist2(x, s.list_atom[members[m]], s.list_atom[j]) <= s.rmax) {
          identified[j] = 1;
          members.push_back(j);
        }
    if (members.size() < 2) continue;
    std::vector<int32_t> atoms;
    for (size_t m : members) atoms.push_back(s.list_atom[m]);
    out.push_back(std::move(atoms));
  }
  return out;
}

constexpr int32_t unclaimed = 0, claimed = -2;
// A tracked cluster lives on when more than this share of its atoms is found together.
constexpr double continued_share = 0.8;

}  // namespace

void analyse_clustering2(const ClusterView& v, ClusterLifetimes& s, int32_t nflag, double dinterval,
                         const Array<double, 1>& x, int32_t numdata) {
  const double time_interval = dinterval / 1000.0;
  if (nflag == 0) {
    s = ClusterLifetimes{};
    s.rmax = v.topt.rcluster * v.topt.rcluster;
    for (int32_t k = 1; k <= v.st.nato; ++k)
      if (v.st.ntype(k) == v.topt.natom_type_cluster_1 || v.st.ntype(k) == v.topt.natom_type_cluster_2)
        s.list_atom.push_back(k);
    s.time_cluster.assign(s.list_atom.size() + 1, {0.0, 0.0, 0.0});
    return;
  }
  const int32_t ntot = int32_t(s.list_atom.size());
  const auto current = clusters_of(s, x);
  if (s.cfirst) {
    s.ref = current;
    s.time_loc.assign(current.size(), {0.0, 0.0});
    s.cfirst = false;
    return;
  }

  // Matching: the current cluster that holds more than 0.8 of a tracked cluster's
  // atoms continues it; several tracked clusters may be continued by one (a merger).
  std::vector<int32_t> nlist_loc(current.size(), unclaimed);
  std::vector<int32_t> nlist_ref(s.ref.size(), 0);
  for (size_t i = 0; i < s.ref.size(); ++i) {
    const int32_t ni = int32_t(s.ref[i].size());
    double ratio = 0.0;
    for (size_t j = 0; j < current.size(); ++j) {
      int32_t common = 0;
      for (int32_t a : s.ref[i]) common += std::count(current[j].begin(), current[j].end(), a) > 0 ? 1 : 0;
      ratio = common > 0 ? double(common) / ni : 0.0;
      if (ratio > continued_share) {
        io::put(numdata, "(' cluster ',i4,' cluster  ',i4,' : ',i6,1x,i6,1x,f6.4)", i + 1, j + 1, common, ni, ratio);
        nlist_ref[i] = int32_t(j + 1);
        nlist_loc[j] = claimed;
        s.time_loc[i][0] += time_interval;
        s.time_loc[i][1] += time_interval * time_interval;
      }
    }
    // With no current cluster to compare, the share is 0.
    if (nlist_ref[i] == 0) io::put(numdata, "(' cluster ',i4,' vanished ',i6,1x,f6.4)", i + 1, ni, ratio);
  }

  // Vanished clusters: their lives are recorded once; each slot goes to the next
  // unclaimed current cluster, or is removed when none is left.
  size_t next = 0;
  auto take_unclaimed = [&]() -> int64_t {
    while (next < current.size() && nlist_loc[next] != unclaimed) ++next;
    if (next == current.size()) return -1;
    nlist_loc[next] = claimed;
    return int64_t(next++);
  };
  for (size_t i = 0; i < s.ref.size();) {
    if (nlist_ref[i] != 0) {
      ++i;
      continue;
    }
    auto& life = s.time_cluster[s.ref[i].size()];
    life[0] += s.time_loc[i][0];
    life[1] += s.time_loc[i][1];
    life[2] += 1.0;
    const int64_t j = take_unclaimed();
    if (j >= 0) {
      s.ref[i] = current[size_t(j)];
      s.time_loc[i] = {0.0, 0.0};
      nlist_ref[i] = int32_t(j + 1);
      ++i;
    } else {
      s.ref.erase(s.ref.begin() + int64_t(i));
      s.time_loc.erase(s.time_loc.begin() + int64_t(i));
      nlist_ref.erase(nlist_ref.begin() + int64_t(i));
    }
  }
  // Every current cluster nobody continues is a new tracked cluster.
  for (int64_t j = take_unclaimed(); j >= 0; j = take_unclaimed()) {
    s.ref.push_back(current[size_t(j)]);
    s.time_loc.push_back({0.0, 0.0});
  }

  for (int32_t size = 1; size <= ntot; ++size) {
    const auto& t = s.time_cluster[size_t(size)];
    const double n = t[2];
    if (!(n > 0.0)) continue;
    const double mean = t[0] / n;
    const double var = t[1] / n - mean * mean / n;
    const double spread = var > 0.0 ? std::sqrt(var) : 0.0;
    io::put(numdata,
            "(' Clusters of size ',i6,' mean living time ',f15.4,' +/-  ',f15.4,' ps, observed : ',i8,' times ')",
            size, mean, spread, int64_t(n));
  }
  io::put(numdata, "(a2)");
  std::vector<std::array<double, 2>> observed(size_t(ntot) + 1, {0.0, 0.0});
  for (size_t k = 0; k < s.ref.size(); ++k)
    if (s.time_loc[k][0] > 0.0) {
      observed[s.ref[k].size()][0] += 1.0;
      observed[s.ref[k].size()][1] += s.time_loc[k][0];
    }
  for (int32_t size = 1; size <= ntot; ++size) {
    const auto& o = observed[size_t(size)];
    const int64_t c = int64_t(o[0]);
    if (c != 0)
      io::put(numdata,
              "(' ',i4,' clusters of size ',i6,' observed and still not vanished, mean cumulated time ',f15.4,' ps ')",
              c, size, o[1] / o[0]);
  }
  int32_t in_clusters = 0;
  for (const auto& c : current) in_clusters += int32_t(c.size());
  const int32_t nfree = ntot - in_clusters;
  ++s.n_count;
  s.mean_free += nfree;
  // Without any atom of the two types there is no share to give: 0.
  const double pfree = ntot > 0 ? 100.0 * double(nfree) / double(ntot) : 0.0;
  const double pmean = ntot > 0 ? 100.0 * double(s.mean_free) / (double(s.n_count) * double(ntot)) : 0.0;
  io::put(numdata, "(/,' Total free monomers :',i5,', in percent ',f8.4,', mean free percentage',f8.4)", nfree, pfree,
          pmean);
}

namespace {

// Centre of molecule m: the mean position of its atoms of the given type.
std::array<double, 3> molecule_centre(const ClusterView& v, int32_t m, int32_t type, const Array<double, 1>& x) {
  std::array<double, 3> c{};
  int32_t n = 0;
  for (int32_t k = v.top.nmolec(m - 1) + 1; k <= v.top.nmolec(m); ++k) {
    const int32_t i = v.top.molec(k);
    if (v.st.ntype(i) != type) continue;
    ++n;
    for (int a = 0; a < 3; ++a) c[size_t(a)] += x(3 * i - 2 + a);
  }
  for (double& e : c) e /= std::max(n, 1);
  return c;
}

bool has_type(const ClusterView& v, int32_t m, int32_t type) {
  for (int32_t k = v.top.nmolec(m - 1) + 1; k <= v.top.nmolec(m); ++k)
    if (v.st.ntype(v.top.molec(k)) == type) return true;
  return false;
}

}  // namespace

void analyse_clustering1(const ClusterView& v, MolecularAssociation& s, int32_t nflag, const Array<double, 1>& x,
                         int32_t out) {
  const bool cbox = v.st.cbox;
  const int32_t t1 = v.topt.natom_type_cluster_1, t2 = v.topt.natom_type_cluster_2;
  if (nflag == 0) {
    s = MolecularAssociation{};
    s.rmax = v.topt.rcluster * v.topt.rcluster;
    if (cbox) {
      s.nloc_nimag = v.st.nimag;
      s.dr = 0.25;
      s.nsize_mol_vol = int32_t(std::min({v.st.dlx, v.st.dly, v.st.dlz}) * 0.5 * 4.0);
      s.dtot_mol_vol.allocate(Range(5), Range(0, s.nsize_mol_vol));
      // Beyond half the box a molecule would meet several images of one partner.
      if (2.0 * v.topt.rcluster >= std::min({v.st.dlx, v.st.dly, v.st.dlz}))
        fatal("(//,' Error analyse clustering : cut-off ',f10.4,' not below half the box, must stop ',//)",
              v.topt.rcluster);
    }
    if (v.fopt.nelem(1) != 2) fatal("(//,' Error analyse clustering : not enough element, must stop ',//)");
    for (int32_t m = 1; m <= v.top.molecule_tot_num; ++m)
      for (int32_t k = v.top.nmolec(m - 1) + 1; k <= v.top.nmolec(m); ++k) {
        const std::string& seg = v.st.segn(v.top.molec(k));
        if (seg == v.fopt.elemen(1, 1)) {
          s.molecule_1.push_back(m);
          break;
        }
        if (seg == v.fopt.elemen(2, 1)) {
          s.molecule_2.push_back(m);
          break;
        }
      }
    // A centre needs at least one atom of the chosen type.
    for (int32_t m : s.molecule_1)
      if (!has_type(v, m, t1)) fatal("(//,' Error analyse clustering : molecule ',i0,' has no atom of type ',i0,', must stop ',//)", m, t1);
    for (int32_t m : s.molecule_2)
      if (!has_type(v, m, t2)) fatal("(//,' Error analyse clustering : molecule ',i0,' has no atom of type ',i0,', must stop ',//)", m, t2);
    const int32_t n1 = int32_t(s.molecule_1.size()), n2 = int32_t(s.molecule_2.size());
    s.ncluster.allocate(Range(std::max(n1, 1)), Range(std::max(n2 * s.nloc_nimag, 1)));
    s.nasso.allocate(Range(std::max(n2, 1)), Range(std::max(n1, 1)));
    return;
  }
  const int32_t n1 = int32_t(s.molecule_1.size()), n2 = int32_t(s.molecule_2.size());
  if (nflag == 1) {
    s.ntot += s.nval;
    std::vector<std::array<double, 3>> c2(static_cast<size_t>(n2));
    for (int32_t j = 0; j < n2; ++j) c2[size_t(j)] = molecule_centre(v, s.molecule_2[size_t(j)], t2, x);
    for (int32_t i = 1; i <= n1; ++i) {
      const auto c1 = molecule_centre(v, s.molecule_1[size_t(i - 1)], t1, x);
      int32_t lasting = 0;
      for (int32_t j = 1; j <= n2; ++j)
        for (int32_t k = 1; k <= s.nloc_nimag; ++k) {
          double d2 = 0.0;
          for (int a = 0; a < 3; ++a) {
            double d = c1[size_t(a)] - c2[size_t(j - 1)][size_t(a)];
            if (cbox) d += v.ls.dsymp(3 * k - 3 + a + 1);
            d2 += d * d;
          }
          int32_t& state = s.ncluster(i, (j - 1) * s.nloc_nimag + k);
          const bool near = d2 <= s.rmax;
          if (state == 1 && near) ++lasting;
          state = near ? 1 : 0;
        }
      if (lasting >= 1) s.nasso(lasting, i) += s.nval;
    }
    s.nval = 1;
    if (!cbox) return;
    std::vector<std::array<int32_t, 2>> inside(size_t(s.nsize_mol_vol) + 1, {0, 0});
    auto count = [&](const std::array<double, 3>& c, int row) {
      const double r = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      const double bins = r / s.dr;
      if (!(bins < s.nsize_mol_vol)) return;
      for (int32_t b = int32_t(bins) + 1; b <= s.nsize_mol_vol; ++b) ++inside[size_t(b)][size_t(row)];
    };
    for (int32_t m : s.molecule_1) count(molecule_centre(v, m, t1, x), 0);
    for (const auto& c : c2) count(c, 1);
    const double w = s.niter;
    for (int32_t b = 0; b <= s.nsize_mol_vol; ++b) {
      const double a = inside[size_t(b)][0], c = inside[size_t(b)][1];
      const double val[5] = {a, c, a * c, a * a, c * c};
      for (int k = 0; k < 5; ++k) s.dtot_mol_vol(k + 1, b) = (s.dtot_mol_vol(k + 1, b) * w + val[k]) / (w + 1.0);
    }
    ++s.niter;
    return;
  }
  if (s.ntot < 2) return;
  // The line of a molecule holds up to 100 values; more continue on further lines.
  constexpr int32_t per_line = 100;
  for (int32_t i = 1; i <= n1; ++i) {
    std::vector<double> share;
    for (int32_t k = 1; k <= n2; ++k) share.push_back(double(s.nasso(k, i)) / s.ntot);
    for (size_t at = 0; at < share.size() || at == 0; at += per_line) {
      std::vector<double> part(share.begin() + int64_t(std::min(at, share.size())),
                               share.begin() + int64_t(std::min(at + per_line, share.size())));
      if (at == 0)
        io::put(out, "(' Molecule ',i4,' mean association ',100f6.3)", i, part);
      else
        io::put(out, "(32x,100f6.3)", part);
    }
  }
  io::put(out, "(//,'-------------------------------------- ',//)");
  for (int32_t k = 1; k <= n2; ++k) {
    double sum = 0.0;
    for (int32_t i = 1; i <= n1; ++i) sum += s.nasso(k, i);
    const double dasso = sum / s.ntot;
    if (dasso > 0.0) io::put(out, "(' Mean neighbor ',i4,' ',100f6.3)", k, dasso);
  }
  io::put(out, "(/,' Nombre de stuctures ',i12,/)", s.niter);
  if (!cbox) return;
  for (int32_t b = 1; b <= s.nsize_mol_vol; ++b) {
    const double volume = double(b) * b * b * (4.1887902047863905 * s.dr * s.dr * s.dr);
    const double n1m = s.dtot_mol_vol(1, b), n2m = s.dtot_mol_vol(2, b);
    const double g12 = (s.dtot_mol_vol(3, b) / std::max(n1m * n2m, 2.220446049250313e-16) - 1.0) * volume;
    io::put(out, "(' Kirkwood-Buff integral ',7(2x,f16.6))", b * s.dr, n1m, n2m, s.dtot_mol_vol(3, b),
            s.dtot_mol_vol(4, b), s.dtot_mol_vol(5, b), g12);
  }
}

void analyse_clustering(const ClusterView& v, ClusterAnalysis& s, int32_t nflag, double dinterval,
                        const Array<double, 1>& x, int32_t numdata, int32_t out) {
  if (v.topt.n_cluster_analyse == 1)
    analyse_clustering2(v, s.life, nflag, dinterval, x, numdata);
  else if (v.topt.n_cluster_analyse == 0)
    analyse_clustering1(v, s.assoc, nflag, x, out);
}

}  // namespace quendar
