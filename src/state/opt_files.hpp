// Work codes, directories, the structure list and the sub-element list of the
// parameter file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/array.hpp"

namespace quendar {

// Fixed-width texts are held blank-padded to their declared width.
inline constexpr int32_t name_len = 1024;   // file names and option lines
inline constexpr int32_t max_files = 1000;  // structures of one list
inline constexpr int32_t max_groups = 20;   // sub-elements, and names per sub-element

// The work codes of the "Type de calcul" line as the driver dispatches on them:
// three blanks are `none`, a code the program does not name is `other`.
enum class WorkType : int8_t {
  none, other,
  ent, nco, opt, vib, rel, dyE, dyT, QUD, tra, pdb, mol, bin, sgp,  // computations
  out, flo, NVT, NHP, NSP, yos, lan, vol,                           // modifiers
};

inline WorkType work_type(std::string_view code) {
  struct Code {
    std::string_view text;
    WorkType type;
  };
  static constexpr std::array<Code, 23> codes{{
      {"   ", WorkType::none}, {"ent", WorkType::ent}, {"nco", WorkType::nco},
      {"opt", WorkType::opt},  {"vib", WorkType::vib}, {"rel", WorkType::rel},
      {"dyE", WorkType::dyE},  {"dyT", WorkType::dyT}, {"QUD", WorkType::QUD},
      {"tra", WorkType::tra},  {"pdb", WorkType::pdb}, {"mol", WorkType::mol},
      {"bin", WorkType::bin},  {"sgp", WorkType::sgp}, {"out", WorkType::out},
      {"flo", WorkType::flo},  {"NVT", WorkType::NVT}, {"NHP", WorkType::NHP},
      {"NSP", WorkType::NSP},  {"yos", WorkType::yos}, {"lan", WorkType::lan},
      // The box follows the pressure during the dynamics.
      {"vol", WorkType::vol},  {"Vol", WorkType::vol},
  }};
  for (const Code& c : codes)
    if (c.text == code) return c.type;
  return WorkType::other;
}

struct FileOptions {
  // Work codes after the rotation that brings a dynamics code to the front, as read,
  // and what they name (kept together by set_work_types).
  std::string cwork = "   ";
  std::string cwork1 = "   ";
  std::string cwork2 = "   ";
  WorkType work = WorkType::none, work1 = WorkType::none, work2 = WorkType::none;
  std::string nomff = std::string(name_len, ' ');   // force-field directory
  std::string nomrep = std::string(name_len, ' ');  // work directory
  int32_t nfile = 0;
  // Structure names in list order, each 1024 characters.
  Table<std::string, 1, max_files> cnom =
      Table<std::string, 1, max_files>::filled(std::string(name_len, ' '));
  Table<int32_t, 1, max_files> num_cnom;  // i for each listed structure, else 0
  int32_t ngroup = 0;
  Table<int32_t, 1, max_groups> nelem;
  // elemen(k, g): k-th 4-character segment name of sub-element g.
  Array<std::string, 2> elemen = Array<std::string, 2>(Range(max_groups), Range(max_groups));
};

}  // namespace quendar
