// Cluster analyses of a replay: the lifetimes of the clusters formed by the atoms of
// two chosen types (distance cut-off, tracked across frames), and the association of
// two kinds of molecules with the Kirkwood-Buff integrals of their numbers in spheres
// about the origin of a periodic box.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Cluster lifetimes, kept from the set-up call to the end of a replay.
struct ClusterLifetimes {
  std::vector<int32_t> list_atom;  // the atoms of the two types, in atom order
  double rmax = 0.0;               // cut-off squared, Å^2
  bool cfirst = true;
  std::vector<std::vector<int32_t>> ref;       // tracked clusters: their atoms when first seen
  std::vector<std::array<double, 2>> time_loc;  // per tracked cluster: life (ps), sum of dt^2 (ps^2)
  std::vector<std::array<double, 3>> time_cluster;  // per size 1..ntot: lives, sums of dt^2, count
  int32_t n_count = 0;
  int64_t mean_free = 0;
};

// Molecular association and sphere counts, kept from the set-up call to the report.
struct MolecularAssociation {
  double rmax = 0.0;
  int32_t nloc_nimag = 1;
  double dr = 0.0;
  int32_t nsize_mol_vol = 0;
  std::vector<int32_t> molecule_1, molecule_2;
  Array<int32_t, 2> ncluster;  // (1:nmol1, 1:nmol2*nloc_nimag), 1 when associated
  Array<int32_t, 2> nasso;     // (1:nmol2, 1:nmol1) frame pairs with k lasting partners
  int32_t ntot = 0, nval = 0, niter = 0;
  Array<double, 2> dtot_mol_vol;  // (1:5, 0:nsize) means of N1, N2, N1 N2, N1^2, N2^2
};

struct ClusterAnalysis {
  ClusterLifetimes life;
  MolecularAssociation assoc;
};

// What the cluster analyses read of a structure.
struct ClusterView {
  const TrajectoryOptions& topt;
  const FileOptions& fopt;
  const StructureState& st;
  const Topology& top;
  const ListState& ls;
};

// nflag 0 before the first frame, 1 per frame (dinterval: fs since the previous
// analysed frame), 2 after the last frame. n_cluster_analyse 1 runs the lifetimes
// (lines on unit numdata), 0 the association (report on unit out at nflag 2).
void analyse_clustering(const ClusterView& v, ClusterAnalysis& s, int32_t nflag, double dinterval,
                        const Array<double, 1>& x, int32_t numdata, int32_t out);
void analyse_clustering2(const ClusterView& v, ClusterLifetimes& s, int32_t nflag, double dinterval,
                         const Array<double, 1>& x, int32_t numdata);
void analyse_clustering1(const ClusterView& v, MolecularAssociation& s, int32_t nflag, const Array<double, 1>& x,
                         int32_t out);

}  // namespace quendar
