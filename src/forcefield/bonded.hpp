// Bonded parameters of CHARMM.FFM: bonds, angles, torsions and impropers. The three
// readers share one opening of the file: readkb opens it on numloc, readkt reads on,
// readvt closes it.
#pragma once

namespace quendar {

void readkb(int& numloc, bool cextract);
void readkt(int& numloc, bool cextract);
void readvt(int& numloc, bool cextract);

}  // namespace quendar
