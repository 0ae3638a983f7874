// A fixed grid point written back in source units: the nearest double to
// its exact decimal, whether taken by division or by reading the decimal.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>

#include "readers/GridSnap.h"
#include "report/writers/OgrFixWriter.h"

namespace {

TEST(FixedSourceValue, IsTheDecimalReadAsTheNearestDouble) {
  const char* const grids[] = {"0.01", "1e-7",  "2.5",  "0.125",
                               "3",    "1e-18", "1e18", "0.000000123"};
  // Origins as far out as grids allow, so products pass 2^53 both ways.
  const int64_t origins[] = {0, 7147483650, -((int64_t)1 << 40),
                             (int64_t)1 << 52};
  std::mt19937_64 random(7);
  for (const char* text : grids) {
    GridStep grid;
    ASSERT_TRUE(grid.parse(text)) << text;
    for (int64_t origin : origins) {
      std::vector<int32_t> gs = {0, 1, -1, INT32_MAX, INT32_MIN};
      for (int i = 0; i < 200; ++i) gs.push_back((int32_t)random());
      for (int32_t g : gs) {
        const double read =
            strtod(grid.sourceText(origin + g).c_str(), nullptr);
        EXPECT_EQ(fixedSourceValue(grid, g, origin), read)
            << text << " origin " << origin << " g " << g;
      }
    }
  }
}

}  // namespace
