/*
 * Counts segments per pixel in one byte each and turns the counts into a 4-bit grey PNG.
 * addSegment samples along the segment and bumps the pixels it meets; add merges rasters filled
 * separately; encodePng maps counts to greys, compresses the rows and wraps them in chunks.
 * addSegment and count index the array unchecked, so ok() has to be tested after construction.
 */
#include "report/writers/DensityRaster.h"

#include <zlib.h>

#include <cmath>
#include <new>

DensityRaster::DensityRaster(int width, int height) : w(width), h(height) {
  try {
    // The product is taken in size_t because it can exceed an int: 70000 x 70000 is 4.9 billion.
    counts.assign((size_t)w * (size_t)h, 0);
  } catch (const std::bad_alloc&) {
    counts.clear();
  }
}

void DensityRaster::addSegment(double x0, double y0, double x1, double y1) {
  // Steps of at most one pixel along the longer axis visit every pixel the
  // segment crosses there; a pixel met again at the next step is not
  // counted twice.
  double dx = x1 - x0, dy = y1 - y0;
  double span = std::fmax(std::fabs(dx), std::fabs(dy));
  int64_t steps = (int64_t)std::ceil(span);
  // A segment of length zero has span 0; one step avoids dividing by zero, and both samples hit
  // the same pixel, counted once.
  if (steps < 1) steps = 1;
  int lastI = -1, lastJ = -1;
  for (int64_t k = 0; k <= steps; ++k) {
    double t = (double)k / (double)steps;
    // From (0.5, 0.5) to (3.5, 1.5) the span is 3, and the four samples give pixels (0,0), (1,0),
    // (2,1) and (3,1).
    int i = (int)std::floor(x0 + dx * t);
    int j = (int)std::floor(y0 + dy * t);
    // A point right on the far edge, x equal to w, belongs to the last column; points outside
    // count in the border pixels.
    if (i >= w) i = w - 1;
    if (j >= h) j = h - 1;
    if (i < 0) i = 0;
    if (j < 0) j = 0;
    if (i == lastI && j == lastJ) continue;
    bump(i, j);
    lastI = i;
    lastJ = j;
  }
}

void DensityRaster::add(const DensityRaster& other) {
  if (other.w != w || other.h != h || !ok() || !other.ok()) return;
  for (size_t k = 0; k < counts.size(); ++k) {
    // The sum is formed in a wider type so that it cannot wrap: 200 + 100 gives 300, stored as
    // 255.
    unsigned sum = (unsigned)counts[k] + other.counts[k];
    counts[k] = (uint8_t)(sum > 255 ? 255 : sum);
  }
}

int densityGrey(unsigned n) {
  // One segment shows the grey of the vector background; every doubling
  // of the density one step darker.
  if (n == 0) return 15;
  if (n == 1) return 11;
  if (n == 2) return 9;
  if (n <= 4) return 7;
  if (n <= 8) return 5;
  if (n <= 16) return 3;
  return 1;
}

namespace {

void putU32(std::vector<unsigned char>& v, uint32_t x) {
  v.push_back((unsigned char)(x >> 24));
  v.push_back((unsigned char)(x >> 16));
  v.push_back((unsigned char)(x >> 8));
  v.push_back((unsigned char)x);
}

void putChunk(std::vector<unsigned char>& png, const char* type,
              const unsigned char* data, size_t size) {
  putU32(png, (uint32_t)size);
  // The length field counts the data alone, while the CRC covers type and data; start marks where
  // the type begins, after the length.
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, png.data() + start, (uInt)(size + 4));
  putU32(png, (uint32_t)crc);
}

}  // namespace

bool DensityRaster::encodePng(std::vector<unsigned char>* png) const {
  if (!ok()) return false;
  // Rows of two pixels a byte, each after its filter byte 0 (none).
  size_t rowBytes = (size_t)(w + 1) / 2;
  std::vector<unsigned char> raw;
  std::vector<unsigned char> packed;
  try {
    // With w = 5 a row takes 3 bytes of pixels and 1 filter byte.
    raw.resize((rowBytes + 1) * (size_t)h);
    unsigned char* p = raw.data();
    for (int j = 0; j < h; ++j) {
      *p++ = 0;
      const uint8_t* row = counts.data() + (size_t)j * w;
      for (int i = 0; i < w; i += 2) {
        int hi = densityGrey(row[i]);
        // The left pixel goes in the high half; an odd width pads the last low half with white.
        int lo = i + 1 < w ? densityGrey(row[i + 1]) : 15;
        *p++ = (unsigned char)(hi << 4 | lo);
      }
    }
    // packedSize goes in as the capacity and comes back as the size really used, to which packed
    // is then cut.
    uLongf packedSize = compressBound((uLong)raw.size());
    packed.resize(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), (uLong)raw.size(),
                  6) != Z_OK)
      return false;
    packed.resize(packedSize);

    static const unsigned char SIGNATURE[8] = {0x89, 'P',  'N',  'G',
                                               '\r', '\n', 0x1a, '\n'};
    // Earlier content of png is dropped here. An allocation failing later can leave it partly
    // filled, so only a true result makes it usable.
    png->assign(SIGNATURE, SIGNATURE + 8);
    std::vector<unsigned char> header;
    putU32(header, (uint32_t)w);
    putU32(header, (uint32_t)h);
    header.push_back(4);  // bit depth
    header.push_back(0);  // grey
    header.push_back(0);  // deflate
    header.push_back(0);  // adaptive filtering
    header.push_back(0);  // not interlaced
    putChunk(*png, "IHDR", header.data(), header.size());
    putChunk(*png, "IDAT", packed.data(), packed.size());
    putChunk(*png, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
