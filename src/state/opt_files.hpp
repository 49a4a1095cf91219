// Work codes, directories, the structure list and the sub-element list of the
// parameter file.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/run_control.hpp"

namespace quendar {

// Fixed-width texts are held blank-padded to their declared width.
inline constexpr int32_t name_len = 1024;   // file names and option lines
inline constexpr int32_t max_files = 1000;  // structures of one list
inline constexpr int32_t max_groups = 20;   // sub-elements, and names per sub-element

struct FileOptions {
  // Work codes after the rotation that brings a dynamics code to the front: the texts
  // as read, for printing, and what they name, which the code tests (the input layer
  // keeps the two together through set_work_types).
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
