// Options of the alchemical free-energy transformations and the altered-site table.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/run_control.hpp"

namespace quendar {

inline constexpr int32_t maxalch = 100;  // altered sites in the table

struct AlchemyOptions {
  bool calch = false;          // an alchemical transformation runs
  bool cfull_alc = false;      // "full" followed "Yes"
  bool capprox_alc = true;     // approximate treatment of the altered interactions
  int32_t nconmax_alc = 0;
  bool calch_output = false;   // print the altered parameters in detail
  int32_t n_alchem = 0;        // kind: 0 site list, 1 solvent decoupling, 4 test area, ...
  double dsurface_ta = 0.0;    // area step of the test-area derivative
  int32_t nmethal = 1;         // estimator: 0 FEP, 1 TI, 2 JAR, -1 none recognised
  int32_t nitalch = 0;         // coupling steps (windows)
  int32_t ndalch1 = 0;         // equilibration steps per window
  int32_t ndalch2 = 0;         // sampling steps per window
  int32_t nalcm = 50;          // sampling interval, steps
  int32_t nsegname_alchemy = 0;  // the only segment counted, 0 = all
  std::string nomcla_cible = std::string(1024, ' ');  // target class
  Table<std::string, 1, 2> cla_type =
      Table<std::string, 1, 2>::filled(std::string(1024, ' '));  // class keyword, value
  double cla_dist = 0.0;
  // Where the section was read: the parameter file and the lines of the kind, of the
  // segment counted alone and of the target class (0 when not read), for the
  // messages about their values.
  std::string alc_file;
  int64_t kind_line = 0, segname_line = 0, class_line = 0;
  // altered sites: malch(1,k) atom (file numbering) or -residue, malch(2..5,k)
  // integers of the site, chalch(1:2,k) type names of the two end points,
  // cpalch(1:20,k) end-point parameters
  int32_t nalch = 0;
  Array<int32_t, 2> malch = Array<int32_t, 2>(Range(5), Range(0, maxalch));
  Array<std::string, 2> chalch = [] {
    Array<std::string, 2> a(Range(2), Range(0, maxalch));
    a.fill("    ");
    return a;
  }();
  Array<double, 2> cpalch = Array<double, 2>(Range(20), Range(maxalch));
};

// Whether the set-up builds the alchemical sites of the site list (the second state of
// their groups, bonds and impropers): a list-driven transformation in a work type that
// keeps it. The option checks switch the transformation off for the others after the
// structure is set up, and nothing would then give those sites their end-1 types.
inline bool alchemical_site_setup(const AlchemyOptions& aopt, WorkType work) {
  return aopt.calch && aopt.n_alchem == 0 && !is_no_alchemy_work(work);
}

}  // namespace quendar
