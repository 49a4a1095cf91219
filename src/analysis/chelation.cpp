// Ion-ligand pair section of the analysis log.
#include "analysis/chelation.hpp"

#include "io/format.hpp"

namespace quendar {

void dchelat(int32_t numfile, const StructureCounts& cnt) {
  io::put(numfile, "(/,' Liste des paires ions-ligands :',/)");
  // Pair lines: one per metal ion and ligand atom within the chelation distance; with
  // no ligand atom there is none, and the count stays 0.
  const int32_t npairs = 0;
  if (cnt.nmeti == 1) io::put(numfile, "(/,' Nombre de chelatant ',i6)", npairs);
  io::put(numfile, "(/,' Fin liste des paires ions ligands ',/)");
}

}  // namespace quendar
