// The features of a GIS source read again, whole, for a writer that
// copies them: the layers a reading took, with its attribute filter, in
// the order the segment reader saw them.
#ifndef CROSSLINT_OGRFEATUREREADER_H
#define CROSSLINT_OGRFEATUREREADER_H

#include <memory>
#include <string>

#ifdef CROSSLINT_HAVE_GDAL

class GDALDataset;
class OGRLayer;

class OgrFeatureReader {
 public:
  OgrFeatureReader();
  ~OgrFeatureReader();
  OgrFeatureReader(const OgrFeatureReader&) = delete;
  OgrFeatureReader& operator=(const OgrFeatureReader&) = delete;

  // Opens the source read-only; false with *problem set, in one line
  // without the source's name.
  bool open(const std::string& source, std::string* problem);
  // The layer of that name with the filter set (none when empty) and its
  // reading at the start; NULL with *problem set.
  // The driver that opened it.
  std::string driverName() const;
  OGRLayer* layer(const std::string& name, const std::string& where,
                  std::string* problem);

 private:
  std::unique_ptr<GDALDataset> ds;
};

#endif  // CROSSLINT_HAVE_GDAL

#endif  // CROSSLINT_OGRFEATUREREADER_H
