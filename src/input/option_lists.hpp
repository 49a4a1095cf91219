// Parsers of option lines that carry several values: number-keyword pairs, integer
// lists, a residue range, and the atom-name selection of the RMS analysis. They
// work on a line as the section reader holds it (1024 columns, blank-padded).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "state/opt_selection.hpp"

namespace quendar {

// The first number of a piece of text in free form: leading blanks skipped, the
// number ends at a blank (a comma or a slash end it inside the conversion). A
// piece holding no number ends the run with the conversion error.
int32_t free_int(std::string_view text);
double free_real(std::string_view text);

// Up to three (number, keyword) pairs after the first ':': ndim 2, 4 or 6 asks for
// 1, 2 or 3 pairs. ntable holds the entries 0..ndim; pair p goes to entries 2p-1
// (number) and 2p (kind: atom 0, type 1, Gmas 2, Cyli 3, Elem 4). Entries of a
// pair not given keep their preset values.
void read_list_atom(std::string_view titre, int32_t ndim, std::span<int32_t> ntable);

// Integers separated by blanks or '-': ntab values stored at indices 1..ntab of
// mtab, whose indices run nstart..nmax (mtab[i - nstart] is index i). More than
// nmax values stop the run.
void ananum2(int32_t nlength, std::string_view cninput, int32_t& ntab, int32_t nstart,
             int32_t nmax, std::span<int32_t> mtab);

// A range "first - last", each end an integer field of 8 characters.
void ananum(int32_t nlength, std::string_view cninput, int32_t& nresi, int32_t& nresf);

// Atom names of the RMS selection into rmstype, then the residue range from
// cninput into nresi and nresf ("all" selects every atom and reads no range).
void atorms(SelectionOptions& sel, int32_t nlength, std::string_view cinput,
            std::string_view cninput);

}  // namespace quendar
