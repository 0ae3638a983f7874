// A raster of segment density: how many segments pass through each pixel,
// encoded as a grey PNG image. It stands in for the background of a map
// whose segments are too many to draw one by one.
#ifndef CROSSLINT_DENSITYRASTER_H
#define CROSSLINT_DENSITYRASTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class DensityRaster {
 public:
  // An all-empty raster; ok() is false when the memory is short.
  DensityRaster(int width, int height);

  bool ok() const { return !counts.empty(); }
  int width() const { return w; }
  int height() const { return h; }
  // Counts the segment between two points in pixel coordinates (pixel
  // (i, j) covers [i, i+1) x [j, j+1)) once in every pixel it passes.
  void addSegment(double x0, double y0, double x1, double y1);
  // Adds the counts of a raster of the same size, saturated as counting
  // the same segments here would have: rasters of parts of the segments
  // sum to the raster of them all.
  void add(const DensityRaster& other);
  // The segments counted in pixel (i, j), saturated at 255.
  unsigned count(int i, int j) const { return counts[(size_t)j * w + i]; }
  // The image as PNG: 4-bit grey, white where no segment passes and darker
  // where more do. False when it could not be made.
  bool encodePng(std::vector<unsigned char>* png) const;

 private:
  int w;
  int h;
  std::vector<uint8_t> counts;  // row by row, top row first

  void bump(int i, int j) {
    uint8_t& c = counts[(size_t)j * w + i];
    if (c != 255) ++c;
  }
};

// The grey level, 0 black to 15 white, that a pixel of n segments shows.
int densityGrey(unsigned n);

#endif  // CROSSLINT_DENSITYRASTER_H
