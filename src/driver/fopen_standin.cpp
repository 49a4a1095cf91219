#include "driver/fopen_standin.hpp"

#include "driver/errors.hpp"
#include "io/units.hpp"

namespace quendar {

void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic) {
  std::string name = nomfic.substr(0, static_cast<size_t>(nlength));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string shown = nomfic;
  if (!io::exists(name)) {
    if (parallel.pmaster(parallel.nrampi)) io::put(6, "(//,' Erreur : fichier inexistant ',a120,//)", shown);
    shutdown0("fopen", 0);
  }
  io::open(numfic, name, io::Status::old);
  std::string line;
  for (int k = 0; k < 2; ++k) {
    if (io::read_line(numfic, line) != io::ReadResult::ok) {
      if (parallel.pmaster(parallel.nrampi)) io::put(6, "(//,' Erreur : fichier vide ',a120,//)", shown);
      shutdown0("fopen", 0);
    }
  }
  io::rewind(numfic);
}

}  // namespace quendar
