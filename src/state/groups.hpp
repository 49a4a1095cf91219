// Chemical group table molh and its per-kind ranges, per-atom group lists.
//
// Every group of the structure lives in one flat table, eight slots per group:
// group g occupies molh(8g-7) .. molh(8g), slot 1 being its centre atom. The groups
// of one kind form a consecutive range of group numbers given by a first bound
// (ending i) and a last bound (ending f); an empty kind has last = first - 1. The
// ranges follow one another in the fixed order of the declarations below.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/groups_perception.hpp"

namespace quendar {

struct GroupState : GroupPerception {
  Array<int32_t> molh;      // (1 : 8*maxmol) atom numbers, 0 for an empty slot
  Array<int32_t> molh_alc;  // (1 : maxmol) 0 plain, 1 initial state, -1 final state

  // Hydrogen count of a donor centre per atom type (entry 0 collects unbound types).
  Table<int32_t, 0, 200> numh{};
  int32_t maxha = 0;  // largest numh

  // Ranges, in table order.
  int32_t nwi = 1, nwf = 0;                    // water O, H, H
  int32_t nalci = 1, nalcf = 0;                // hydroxyl oxygens
  int32_t nsi = 1, nsf = 0;                    // hydrogen sulfide
  int32_t nri = 1, nrf = 0;                    // thiols
  int32_t neei = 1, neef = 0;                  // ether-type oxygens
  int32_t nesi = 1, nesf = 0;                  // thioethers
  int32_t n2i = 1, n2f = 0;                    // hydrazine-type nitrogens
  int32_t npi = 1, npf = 0;                    // pyridine-type nitrogens
  int32_t nlh_init_cn = 1, nlh_final_cn = 0;   // nitrile-type acceptors
  int32_t noi = 1, nof = 0;                    // carbonyl, nitro, nitrate oxygens
  int32_t ns2i = 1, ns2f = 0;                  // amide-type nitrogens
  int32_t ntcoi = 1, ntcof = 0;                // tco3 groups
  int32_t nlh_si = 1, nlh_sf = 0;              // metal sites of "ML" types
  int32_t nnpi = 1, nnpf = 0;                  // metal sites of "MT" types
  int32_t nioxy = 0;                           // last metal site (= nnpf)
  int32_t nooi = 1, noof = 0;                  // oxo-anions
  int32_t npoi = 1, npof = 0;                  // phosphates
  int32_t nh4i = 1, nh4f = 0;                  // ammonium
  int32_t nateei = 1, nateef = 0;              // "ate" groups
  int32_t nfori = 1, nforf = 0;                // type-62 groups
  int32_t naxoi = 1, naxof = 0;                // type-99 groups
  int32_t nch3i = 1, nch3f = 0;                // cationic nitrogen groups
  int32_t no2i = 1, no2f = 0;                  // O2 molecules
  int32_t nn2i = 1, nn2f = 0;                  // N2 molecules
  int32_t ntip4pi = 1, ntip4pf = 0;            // four-site waters
  int32_t ninit_polarizable = 1, nfin_polarizable = 0;  // group-multipole polarizable groups

  int32_t nfinlh = 0;  // last hydrogen-bonding group
  int32_t nfings = 0;  // last special group
};

}  // namespace quendar
