/*
 * Decides which parameter entries a bond, angle, dihedral or improper takes, from name lists that
 * the add functions build up. These file each entry number under a direction-free key; the
 * look-ups fetch the list of a key and pick the last entry for bonds and angles, or up to three
 * for torsions. They rely on the numbers rising along each list and on vtor being filled for the
 * entries compared. Torsion faults are returned in TorsionTerms, and the caller has to act on
 * them.
 */
#include "forcefield/bonded_lookup.hpp"

#include <cmath>

namespace quendar {

namespace {

const std::string wild = "X   ";

std::string pair_key(const std::string& a, const std::string& b) { return a < b ? a + b : b + a; }

std::string angle_key(const std::string& a, const std::string& b, const std::string& c) {
  return a < c ? a + b + c : c + b + a;
}

const std::vector<int32_t>* candidates(const std::unordered_map<std::string, std::vector<int32_t>>& m,
                                       const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// All four names must agree in one direction; the key has matched just two of them, in either
// order.
bool specific(const std::array<std::string, 4>& en, const std::array<std::string, 4>& c) {
  bool fwd = true, rev = true;
  for (size_t i = 0; i < 4; ++i) {
    fwd = fwd && c[i] == en[i];
    rev = rev && c[i] == en[3 - i];
  }
  return fwd || rev;
}

// Multiplicity of entry e as the file gives it.
double file_mult(const BondedEntryNames& n, const Array<double, 2>& vtor, int32_t e) {
  // NaN marks an entry whose stored multiplicity is also the written one, so vtor is read instead.
  const double m = static_cast<size_t>(e) < n.mult.size() ? n.mult[static_cast<size_t>(e)] : std::nan("");
  return std::isnan(m) ? vtor(2, e) : m;
}

// A specific entry adds a term; one with the multiplicity of an earlier specific term
// (as the file gives it) is the same entry given twice (its term would count double).
bool add_specific(const BondedEntryNames& n, const Array<double, 2>& vtor, TorsionTerms& t, int& nt,
                  std::array<bool, 3>& spec, int32_t e) {
  // Set before the tests, so it has a meaning only when fault is not none.
  t.fault_line = n.line[static_cast<size_t>(e)];
  if (nt == 3) {
    t.fault = TorsionTerms::Fault::too_many;
    return false;
  }
  // A wildcard in slot 0 has spec false and is not compared, so a specific entry of equal
  // multiplicity may follow it. Impropers written with 0 and 2 are both stored as 2, but their
  // written values differ and both are kept.
  for (int k = 0; k < nt; ++k)
    if (spec[static_cast<size_t>(k)] && file_mult(n, vtor, t.e[static_cast<size_t>(k)]) == file_mult(n, vtor, e)) {
      t.fault = TorsionTerms::Fault::repeated;
      t.repeat_line = n.line[static_cast<size_t>(t.e[static_cast<size_t>(k)])];
      return false;
    }
  spec[static_cast<size_t>(nt)] = true;
  t.e[static_cast<size_t>(nt++)] = e;
  return true;
}

}  // namespace

void add_bond_entry(BondedEntryNames& n, int32_t e, const std::string& a, const std::string& b) {
  if (n.bond.size() <= static_cast<size_t>(e)) n.bond.resize(static_cast<size_t>(e) + 1);
  n.bond[static_cast<size_t>(e)] = {a, b};
  n.bond_key[pair_key(a, b)].push_back(e);
}

void add_angle_entry(BondedEntryNames& n, int32_t e, const std::string& a, const std::string& b,
                     const std::string& c) {
  if (n.angle.size() <= static_cast<size_t>(e)) n.angle.resize(static_cast<size_t>(e) + 1);
  n.angle[static_cast<size_t>(e)] = {a, b, c};
  n.angle_key[angle_key(a, b, c)].push_back(e);
}

void add_torsion_entry(BondedEntryNames& n, int32_t e, const std::array<std::string, 4>& c, bool improper,
                       int line, double n_file) {
  // The three lists grow together, so that index e is valid in each.
  if (n.torsion.size() <= static_cast<size_t>(e)) {
    n.torsion.resize(static_cast<size_t>(e) + 1);
    n.line.resize(static_cast<size_t>(e) + 1, 0);
    n.mult.resize(static_cast<size_t>(e) + 1, std::nan(""));
  }
  n.torsion[static_cast<size_t>(e)] = c;
  n.line[static_cast<size_t>(e)] = line;
  n.mult[static_cast<size_t>(e)] = n_file;
  if (improper)
    n.outer_key[pair_key(c[0], c[3])].push_back(e);
  else {
    n.central_key[pair_key(c[1], c[2])].push_back(e);
    n.ndihedral = e;
  }
}

int32_t bond_entry(const BondedEntryNames& n, const std::string& a, const std::string& b) {
  const auto* c = candidates(n.bond_key, pair_key(a, b));
  return c ? c->back() : 0;
}

int32_t angle_entry(const BondedEntryNames& n, const std::string& a, const std::string& b, const std::string& c,
                    int32_t after) {
  const auto* l = candidates(n.angle_key, angle_key(a, b, c));
  // Numbers rise along the list, so if the last one is not beyond after, none is.
  if (!l || l->back() <= after) return 0;
  return l->back();
}

TorsionTerms dihedral_terms(const BondedEntryNames& n, const Array<double, 2>& vtor,
                            const std::array<std::string, 4>& c) {
  TorsionTerms t;
  const auto* l = candidates(n.central_key, pair_key(c[1], c[2]));
  if (!l) return t;
  int nt = 0;
  std::array<bool, 3> spec{false, false, false};
  for (const int32_t e : *l) {
    const auto& en = n.torsion[static_cast<size_t>(e)];
    if (specific(en, c)) {
      if (!add_specific(n, vtor, t, nt, spec, e)) return t;
    } else if (nt == 0 && en[0] == wild && en[3] == wild) {
      // The wildcard counts as a term: wildcard 5 followed by specific 9 gives 5, 9, 0, while
      // specific 9 read first shuts the wildcard out and gives 9, 0, 0.
      t.e[0] = e;
      nt = 1;
    }
  }
  return t;
}

TorsionTerms improper_terms(const BondedEntryNames& n, const Array<double, 2>& vtor,
                            const std::array<std::string, 4>& c) {
  TorsionTerms t;
  const auto* l = candidates(n.outer_key, pair_key(c[0], c[3]));
  if (!l) return t;
  int nt = 0;
  bool wildcard = false;
  std::array<bool, 3> spec{false, false, false};
  for (const int32_t e : *l) {
    const auto& en = n.torsion[static_cast<size_t>(e)];
    if (specific(en, c)) {
      // A wildcard entry describes the whole improper: a specific one beside it is too many.
      if (wildcard) {
        t.fault = TorsionTerms::Fault::too_many;
        t.fault_line = n.line[static_cast<size_t>(e)];
        return t;
      }
      if (!add_specific(n, vtor, t, nt, spec, e)) return t;
    } else if (nt == 0 && en[1] == wild && en[2] == wild) {
      // nt stays 0, so a later wildcard replaces this one, and the flag turns away specific
      // entries.
      t.e[0] = e;
      wildcard = true;
    }
  }
  return t;
}

double phase_sines(const Array<double, 2>& vtor, const std::array<int32_t, 3>& e) {
  // Empty slots are 0, so vtor needs a column 0 with a zero phase.
  return std::sin(vtor(3, e[0])) + std::sin(vtor(3, e[1])) + std::sin(vtor(3, e[2]));
}

}  // namespace quendar
