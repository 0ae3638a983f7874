// The pieces of the map reports: markup numbers and escaping, the frame
// that places input coordinates on the canvas, and the density raster with
// its PNG encoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "readers/GridSnap.h"
#include "report/writers/DensityRaster.h"
#include "report/writers/SvgWriter.h"

namespace {

// What a MarkupOut wrote, through a memory stream.
template <class F>
std::string markup(F f) {
  char* data = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&data, &size);
  {
    MarkupOut out(mem);
    f(out);
    EXPECT_EQ(out.flush(), 0);
  }
  fclose(mem);
  std::string s(data, size);
  free(data);
  return s;
}

TEST(MarkupOut, FixedNumbers) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  } cases[] = {
      {0.0, 2, "0"},       {-0.0001, 2, "0"},
      {5.0, 3, "5"},       {201.818181, 3, "201.818"},
      {0.5, 2, "0.5"},     {-12.25, 1, "-12.3"},
      {-12.2, 4, "-12.2"}, {0.0999, 3, "0.1"},
      {1.005, 0, "1"},     {1039.99999, 2, "1040"},
      {0.01, 2, "0.01"},   {-0.07, 2, "-0.07"},
      {3e20, 2, "3e+20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markup([&](MarkupOut& o) { o.putFixed(c.v, c.decimals); }),
              c.text)
        << c.v << " with " << c.decimals;
  }
}

TEST(MarkupOut, EscapesMarkupAndKeepsOnlyUtf8) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
      {"tab\there\nline", "tabhereline"},
      {"K\xc3\xa4rnten \xe2\x82\xac \xf0\x9f\x97\xba",
       "K\xc3\xa4rnten \xe2\x82\xac \xf0\x9f\x97\xba"},
      {"bad \xff\xc3", "bad ??"},    // stray bytes, cut sequence
      {"\xc0\xaf", "??"},            // overlong
      {"\xed\xa0\x80", "???"},       // surrogate
      {"\xf4\x90\x80\x80", "????"},  // beyond U+10FFFF
  };
  for (const Case& c : cases)
    EXPECT_EQ(markup([&](MarkupOut& o) { o.putEscaped(c.in); }), c.out) << c.in;
}

TEST(MarkupOut, LongTextsPassThroughWhole) {
  std::string big(200000, 'x');
  big[123456] = 'y';
  std::string s = markup([&](MarkupOut& o) {
    o.put("<");
    o.put(big);
    o.put(">");
  });
  EXPECT_EQ(s, "<" + big + ">");
}

TEST(MarkupOut, ReportsAFailedWrite) {
  FILE* full = fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  MarkupOut out(full);
  out.put(std::string(100000, 'x'));
  EXPECT_EQ(out.flush(), -1);
  EXPECT_TRUE(out.hasFailed());
  fclose(full);
}

// A list of the given segments.
void fill(SegList& list, const std::vector<Seg>& segs) {
  for (const Seg& s : segs) ASSERT_EQ(list.add(s), 0);
}

Seg seg(int x1, int y1, int x2, int y2) {
  Seg s;
  s.start = XyPointI(x1, y1);
  s.end = XyPointI(x2, y2);
  return s;
}

TEST(MapFrame, PlacesTheExtentWithYUpAndOneScale) {
  struct Case {
    std::vector<Seg> segs;
    double width, height;  // of the map part
  } cases[] = {
      {{seg(0, 0, 100, 50)}, 1000, 500},
      {{seg(-10, 0, -10, 40)}, 0, 1000},  // vertical: no width
      {{seg(3, 3, 3, 3)}, 0, 0},          // one point
      {{seg(-2147483647 - 1, -5, 2147483647, 5)},
       1000,
       1000.0 * 10 / 4294967295.0},
  };
  for (const Case& c : cases) {
    SegList list;
    fill(list, c.segs);
    MapFrame f = MapFrame::of(&list);
    EXPECT_FALSE(f.empty);
    EXPECT_NEAR(f.mapWidth, c.width, 1e-9);
    EXPECT_NEAR(f.mapHeight, c.height, 1e-9);
    // The lowest, leftmost corner is at the bottom left of the map.
    EXPECT_DOUBLE_EQ(f.cx((double)f.minX), MapFrame::MARGIN);
    EXPECT_DOUBLE_EQ(f.cy((double)f.minY), MapFrame::MARGIN + f.mapHeight);
    EXPECT_DOUBLE_EQ(f.cy((double)f.maxY), MapFrame::MARGIN);
    EXPECT_DOUBLE_EQ(f.cx((double)f.maxX), MapFrame::MARGIN + f.mapWidth);
  }
  MapFrame none = MapFrame::of(nullptr);
  EXPECT_TRUE(none.empty);
  EXPECT_EQ(none.mapWidth, 0);
}

TEST(MapFrame, DecimalsResolveOneInputUnit) {
  struct Case {
    int side;
    int decimals;
  } cases[] = {{10, 2},     {1000, 2},     {10000, 2},
               {100000, 3}, {10000000, 4}, {2000000000, 4}};
  for (const Case& c : cases) {
    SegList list;
    fill(list, {seg(0, 0, c.side, 1)});
    EXPECT_EQ(MapFrame::of(&list).decimals, c.decimals) << c.side;
  }
}

TEST(MapFrame, PlacesSourceUnitsOnAnyGrid) {
  // The extent is taken on the grid; points in source units land where the
  // grid points they are land.
  struct Case {
    const char* step;  // as --grid takes it; NULL for a step num/den
    uint64_t num, den;
    Seg segment;
    const char* extent;
  } cases[] = {
      {"0.01", 0, 0, seg(49993775, 500000050, 50040025, 500032550),
       "(499937.75, 5000000.5) to (500400.25, 5000325.5)"},
      {"1e-7", 0, 0, seg(-117500000, 481250000, 302500000, 611250000),
       "(-11.75, 48.125) to (30.25, 61.125)"},
      {"2.5", 0, 0, seg(-3, 0, 5, 7), "(-7.5, 0) to (12.5, 17.5)"},
      {"1e18", 0, 0, seg(-2147483647 - 1, 0, 1, 1),
       "(-2147483648000000000000000000, 0) to (1000000000000000000, "
       "1000000000000000000)"},
      {nullptr, 2, 3, seg(-3, 1, 5, 7), "(-2, 2/3) to (10/3, 14/3)"},
  };
  for (const Case& c : cases) {
    GridStep step;
    if (c.step != nullptr) {
      ASSERT_TRUE(step.parse(c.step)) << c.step;
    } else {
      step.num = c.num;
      step.den = c.den;
    }
    SegList list;
    fill(list, {c.segment});
    MapFrame f = MapFrame::of(&list, &step);
    EXPECT_EQ(markup([&](MarkupOut& o) { f.putExtent(o); }), c.extent)
        << c.extent;
    double x0 = (double)f.minX * step.num / step.den;
    double x1 = (double)f.maxX * step.num / step.den;
    double y0 = (double)f.minY * step.num / step.den;
    double y1 = (double)f.maxY * step.num / step.den;
    double tolerance = 1e-9 * MapFrame::CANVAS_SIDE;
    EXPECT_NEAR(f.cx(x0), MapFrame::MARGIN, tolerance) << c.extent;
    EXPECT_NEAR(f.cx(x1), MapFrame::MARGIN + f.mapWidth, tolerance);
    EXPECT_NEAR(f.cy(y1), MapFrame::MARGIN, tolerance);
    EXPECT_NEAR(f.cy(y0), MapFrame::MARGIN + f.mapHeight, tolerance);
    EXPECT_NEAR(f.cx(f.source(f.maxX)), f.cx(x1), tolerance);
    EXPECT_NEAR(std::max(f.mapWidth, f.mapHeight), MapFrame::CANVAS_SIDE,
                tolerance);
  }
}

// Decodes the raster's PNG back into grey levels.
std::vector<std::vector<int>> decodeGrey(const std::vector<unsigned char>& png,
                                         int* w, int* h) {
  auto u32 = [&](size_t i) {
    return (uint32_t)png[i] << 24 | (uint32_t)png[i + 1] << 16 |
           (uint32_t)png[i + 2] << 8 | png[i + 3];
  };
  EXPECT_EQ(memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  std::vector<unsigned char> idat;
  for (size_t pos = 8; pos < png.size();) {
    uint32_t size = u32(pos);
    std::string type((const char*)&png[pos + 4], 4);
    uLong crc = crc32(0, &png[pos + 4], size + 4);
    EXPECT_EQ(crc, u32(pos + 8 + size)) << type;
    if (type == "IHDR") {
      *w = (int)u32(pos + 8);
      *h = (int)u32(pos + 12);
      EXPECT_EQ(png[pos + 16], 4);  // bit depth
      EXPECT_EQ(png[pos + 17], 0);  // grey
    } else if (type == "IDAT") {
      idat.insert(idat.end(), &png[pos + 8], &png[pos + 8 + size]);
    }
    pos += 12 + size;
  }
  size_t rowBytes = (size_t)(*w + 1) / 2 + 1;
  std::vector<unsigned char> raw(rowBytes * *h);
  uLongf rawSize = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(rawSize, raw.size());
  std::vector<std::vector<int>> grey(*h, std::vector<int>(*w));
  for (int j = 0; j < *h; ++j) {
    EXPECT_EQ(raw[j * rowBytes], 0);  // no filter
    for (int i = 0; i < *w; ++i) {
      unsigned char b = raw[j * rowBytes + 1 + i / 2];
      grey[j][i] = i % 2 == 0 ? b >> 4 : b & 15;
    }
  }
  return grey;
}

TEST(DensityRaster, CountsEachSegmentOncePerPixel) {
  DensityRaster r(7, 5);
  ASSERT_TRUE(r.ok());
  r.addSegment(0.5, 2.5, 6.5, 2.5);  // across row 2
  r.addSegment(3.5, 0.2, 3.5, 4.9);  // down column 3
  r.addSegment(0.1, 0.1, 6.9, 4.9);  // diagonal
  r.addSegment(6.2, 0.3, 6.2, 0.3);  // a point
  r.addSegment(-3, -3, 99, -1);      // outside: clamped to the border
  for (int i = 0; i < 7; ++i) EXPECT_GE(r.count(i, 2), 1u) << i;
  for (int j = 0; j < 5; ++j) EXPECT_GE(r.count(3, j), 1u) << j;
  EXPECT_EQ(r.count(3, 2), 3u);  // all three lines meet there
  EXPECT_EQ(r.count(0, 2), 1u);
  EXPECT_EQ(r.count(6, 0), 2u);  // the point and the clamped segment
  EXPECT_EQ(r.count(1, 4), 0u);

  int w = 0, h = 0;
  std::vector<unsigned char> png;
  ASSERT_TRUE(r.encodePng(&png));
  std::vector<std::vector<int>> grey = decodeGrey(png, &w, &h);
  ASSERT_EQ(w, 7);  // odd: the last byte of a row holds one pixel
  ASSERT_EQ(h, 5);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      EXPECT_EQ(grey[j][i], densityGrey(r.count(i, j))) << i << "," << j;
  // Darker with more segments, white without any.
  EXPECT_EQ(densityGrey(0), 15);
  for (unsigned n = 1; n < 300; ++n)
    EXPECT_LE(densityGrey(n), densityGrey(n - 1)) << n;
  EXPECT_LT(densityGrey(17), densityGrey(1));
}

TEST(DensityRaster, SaturatesInsteadOfWrapping) {
  DensityRaster r(2, 1);
  for (int k = 0; k < 300; ++k) r.addSegment(0.5, 0.5, 0.5, 0.5);
  EXPECT_EQ(r.count(0, 0), 255u);
  EXPECT_EQ(densityGrey(r.count(0, 0)), densityGrey(1000));
}

TEST(DensityRaster, PartsSumToTheWhole) {
  // Counted in two rasters and added, saturation included, the counts are
  // those of one raster that counted everything.
  DensityRaster whole(3, 2), a(3, 2), b(3, 2);
  for (int k = 0; k < 300; ++k) {
    DensityRaster& part = k % 3 == 0 ? a : b;
    part.addSegment(0.5, 0.5, 2.5, 0.5);
    whole.addSegment(0.5, 0.5, 2.5, 0.5);
    if (k < 7) {
      part.addSegment(1.5, 1.5, 1.5, 1.5);
      whole.addSegment(1.5, 1.5, 1.5, 1.5);
    }
  }
  a.add(b);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.count(i, j), whole.count(i, j));
  EXPECT_EQ(a.count(0, 0), 255u);
  EXPECT_EQ(a.count(1, 1), 7u);
}

TEST(DensityRaster, SamePictureOnAnyNumberOfThreads) {
  // Enough segments to be counted in parts: the PNG is byte for byte the
  // one counted on one thread.
  std::vector<Seg> segs;
  for (int64_t k = 0; k <= PARALLEL_RASTER_SEGMENTS; ++k) {
    int32_t x = (int32_t)(k % 1000) * 7, y = (int32_t)(k / 1000) * 3;
    segs.push_back(seg(x, y, x + 5, y + 9));
  }
  SegList list;
  fill(list, segs);
  MapFrame f = MapFrame::of(&list);
  std::vector<unsigned char> one, many;
  double w1 = 0, h1 = 0, w4 = 0, h4 = 0;
  ASSERT_TRUE(densityPng(list, f, 512, &one, &w1, &h1, 1));
  ASSERT_TRUE(densityPng(list, f, 512, &many, &w4, &h4, 4));
  EXPECT_TRUE(one == many);
  EXPECT_EQ(w1, w4);
  EXPECT_EQ(h1, h4);
}

}  // namespace
