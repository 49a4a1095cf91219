#include "forcefield/groups_table.hpp"

#include <string>

#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar::groups {

void Appender::append(const Row& r, int32_t alc) {
  if (next_ > partage.maxmol) molh_overflow(next_, dump_first_, next_ - 1, separator_group);
  for (int s = 1; s <= 8; ++s) slot(next_, s) = r[static_cast<size_t>(s)];
  partage.molh_alc(next_) = alc;
  ++next_;
}

void Appender::mark(int32_t a) const {
  for (int32_t g = first_; g < next_; ++g) {
    if (slot(g, 1) == a) {
      partage.molh_alc(g) = 1;
      return;
    }
  }
}

bool inner_atoms(int32_t a, int32_t b, int32_t& i2, int32_t& i3) {
  auto& p = partage;
  for (int32_t e : {a, b}) {
    bool found = false;
    walk_torsions(e, [&](int32_t t) {
      if ((p.mtor(1, t) == a && p.mtor(4, t) == b) || (p.mtor(1, t) == b && p.mtor(4, t) == a)) {
        i2 = p.mtor(2, t), i3 = p.mtor(3, t);
        found = true;
      }
      return found;
    });
    if (found) return true;
  }
  return false;
}

void dump_group(int32_t g, int32_t separator_group) {
  auto& p = partage;
  int32_t at[8], ty[8], nq[8];
  std::string names, residues;
  for (int s = 0; s < 8; ++s) {
    at[s] = slot(g, s + 1);
    // An empty slot shows zeros and blanks.
    ty[s] = at[s] != 0 ? p.ntype(at[s]) : 0;
    nq[s] = at[s] != 0 ? p.neq2(at[s]) : 0;
    std::string c = at[s] != 0 ? p.chtype(at[s]) : std::string();
    std::string r = at[s] != 0 ? p.resn(at[s]) : std::string();
    c.resize(4, ' ');
    r.resize(4, ' ');
    names += c;
    residues += r;
  }
  const std::span<const int32_t> sty(ty), snq(nq), sat(at);
  io::put(6, "(1x,a,i12)", " defgs ", g);
  io::put(6, "(1x,a,8i12)", " defgs ", sty);
  io::put(6, "(1x,a,a)", " defgs ", names);
  io::put(6, "(1x,a,a)", " defgs ", residues);
  io::put(6, "(1x,a,8i12)", " defgs ", snq);
  io::put(6, "(1x,a,8i12)", " defgs ", sat);
  if (g == separator_group)
    io::put(6, "(1x,a)", " =========== ");
  else
    io::put(6, "(1x,a)", " ------------ ");
}

void molh_overflow(int32_t count, int32_t dump_first, int32_t last_held,
                   int32_t separator_group) {
  if (parallel.pmaster_file(parallel.nrampi)) {
    io::put(6, "(/,' Defgs : depassement de MAXMOL : ',i6,1x,i6,/)", count, partage.maxmol);
    for (int32_t g = dump_first; g <= last_held; ++g) dump_group(g, separator_group);
  }
  shutdown0("defgs", 0);
}

}  // namespace quendar::groups
