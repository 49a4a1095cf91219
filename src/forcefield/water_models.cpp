#include "forcefield/water_models.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "base/errors.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// One row of the model table; an empty optional leaves the value as it was.
struct WaterModel {
  std::string_view key;
  bool charges;  // the model sets charges and polarizabilities
  double qo, qh;
  bool qe_is_qq;  // field charge = Coulomb charge without PME (else 0)
  double ao, ah;  // Å^3
  std::optional<double> roh, angle;  // Å, degrees
  std::optional<double> st2, sb1, sb;
  bool damp10;  // water-pair damping 10.0
};

const std::array<WaterModel, 7> models = {{
    {"mpol1", true, -0.73, 0.365, true, 0.465, 0.135, 1.0, 109.5, {}, {}, {}, true},
    {"mpol3", false, 0, 0, false, 0, 0, 1.0, 109.5, {}, {}, {}, false},
    {"spc/e", true, -0.847, 0.4235, false, 0, 0, 1.0, 109.47, 1000.0, 500.0, 0.0, false},
    {"spcfw", true, -0.82, 0.41, true, 0, 0, 1.012, 113.24, 529.581, 37.95, 0.0, false},
    {"hovik", false, 0, 0, false, 0, 0, {}, {}, {}, {}, {}, false},
    {"tip3p", true, -0.834, 0.417, false, 0, 0, 0.9572, 104.52, {}, 500.0, 1000.0, false},
    {"tippp", true, -0.658, 0.329, true, 0.85, 0.41, 0.9572, 104.52, {}, {}, {}, true},
}};

const WaterModel* model(const std::string& cmodlh) {
  for (const WaterModel& m : models)
    if (cmodlh == m.key) return &m;
  return nullptr;
}

inline int pair(int i, int j) { return 200 * i + j; }

}  // namespace

void water_pair_damping(const EnergyOptions& eopt, const GroupState& grp, PairTables& pt) {
  const WaterModel* m = model(eopt.cmodlh);
  if (m && m->damp10 && grp.nwi <= grp.nwf)
    for (const int k : {pair(10, 10), pair(10, 21), pair(21, 10), pair(21, 21)}) pt.adamp(k) = 10.0;
}

void deft3p(const EnergyOptions& eopt, const StructureCounts& cnt, StructureArrays& arr, HbondParameters& hp) {
  const WaterModel* m = model(eopt.cmodlh);
  hp.cffm_water = false;
  if (!m) {
    // Without a known model the waters would get no charges and a zero reference
    // geometry (r0 = theta0 = 0): refuse the structure instead.
    for (int32_t i = 1; i <= cnt.nato; ++i)
      if (arr.ntype(i) == 10 || arr.ntype(i) == 21)
        // Atoms are still in file order here.
        fatal("(//,' Error deft3p : the structure has waters (atom ',i0,' is of type ',i0,') but the water model ',"
              "a,' is none of mpol1, mpol3, spc/e, spcfw, hovik, tip3p or tippp; give one of them on the line',"
              "' All atom water model of the energy section, must stop ',//)",
              i, arr.ntype(i), eopt.cmodlh_read.empty() ? "'" + eopt.cmodlh + "'" : eopt.cmodlh_read);
    return;
  }
  if (!m->charges) return;
  for (int32_t i = 1; i <= cnt.nato; ++i) {
    const bool o = arr.ntype(i) == 10;
    if (!o && arr.ntype(i) != 21) continue;
    arr.qq(i) = o ? m->qo : m->qh;
    arr.qe(i) = m->qe_is_qq ? arr.qq(i) : 0.0;
    arr.agroup(i) = o ? m->ao : m->ah;
    if (eopt.cpme) arr.qe(i) = arr.qq(i);
  }
  hp.cffm_water = true;
}

void parwat(const EnergyOptions& eopt, HbondParameters& hp, double& rt0, double& thet0) {
  const WaterModel* m = model(eopt.cmodlh);
  if (!m) return;
  if (m->key == "hovik") {
    rt0 = hp.rte;
    thet0 = hp.thetae;
    return;
  }
  rt0 = *m->roh;
  thet0 = *m->angle * constants::pir;
  if (m->st2) hp.st2 = *m->st2;
  if (m->sb1) hp.sb1 = *m->sb1;
  if (m->sb) hp.sb = *m->sb;
}

}  // namespace quendar
