// The Ewald set-up lines of the listing: the count of reciprocal vectors keeps its
// i5 field while it fits and is printed whole beyond it (a long box), never as
// asterisks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ewald/report.hpp"
#include "io/units.hpp"

namespace quendar {
namespace {

TEST(EwaldReport, ReciprocalVectorCountFitsItsField) {
  const struct {
    int32_t nveck;
    const char* shown;
  } cases[] = {{742, "   - Nombre de vecteur reciproque :   742\n"},
               {99999, "   - Nombre de vecteur reciproque : 99999\n"},
               {100000, "   - Nombre de vecteur reciproque : 100000\n"},
               {2345678, "   - Nombre de vecteur reciproque : 2345678\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nveck);
    EnergyOptions eopt;
    EwaldState ew;
    ew.nveck = c.nveck;
    std::ostringstream os;
    io::set_listing(&os);
    report_ewald(6, eopt, ew, false);
    io::set_listing(nullptr);
    EXPECT_NE(os.str().find(c.shown), std::string::npos) << os.str();
    EXPECT_EQ(os.str().find("*****"), std::string::npos) << os.str();
  }
}

}  // namespace
}  // namespace quendar
