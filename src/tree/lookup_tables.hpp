// Local numbering and processing-order tables of the domain decomposition.
#pragma once

namespace quendar {

void localize_lookup_tables(bool check_balance = false);
void domain_simple_decomposition();

}  // namespace quendar
