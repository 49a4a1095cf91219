// The macroscopic and alchemy sections of a parameter file for the single-point
// tests of a site list: transformation kind `kind`, full evaluation, TI over four
// windows.
#pragma once

#include <string>

namespace quendar::test {

inline std::string alchemy_section(int kind) {
  return "-------------------------------\n|   Grandeurs macroscopiques  |\n-------------------------------\n\n"
         " Temperature : 300.0\n Pression : 1.0\n\n"
         "----------------------------\n|     Options Alchemy    |\n----------------------------\n\n"
         " Transformation alchimique         : Yes full\n"
         " Type de transformation            : " + std::to_string(kind) + "\n"
         " Methode                           : TI\n"
         " Nombre de fenetres                : 4\n"
         " Equilibration (milliers de pas)   : 0\n"
         " Production (milliers de pas)      : 1\n"
         " Classe cible, selecteur, distance, constante\n"
         "cible\n"
         " fin\n\n";
}

}  // namespace quendar::test
