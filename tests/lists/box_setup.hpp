// The box set-up of a structure (image table, box of an isolated system, cell grids)
// on a record that a test lays out by hand, as the structure set-up does it.
#pragma once

#include "lists/box.hpp"
#include "state/partage.hpp"

namespace quendar::test {

inline void set_up_box(Partage& s) {
  Themes t(s);
  defmur(BoxView(t), s.g_x);
}

}  // namespace quendar::test
