// Non-bonded pair parameters: the repulsion file, the pseudo-particle solvent set,
// the completion of the pair tables and the list margins.
#pragma once

namespace quendar {

// Reads REP.FFM, the solvent set when the structure has pseudo-particles, checks and
// completes the pair tables and sets the list margins.
void readrp(bool cextract);

// Positions the open SOLV.FFM on unit numsolv after the header of the set cmod_pp.
void name_solv_ffm(int numsolv);

namespace ff {
class FfmFile;
// Reads the chosen solvent set into the pair tables (second step of readrp).
void read_solvent_set();
}  // namespace ff

}  // namespace quendar
