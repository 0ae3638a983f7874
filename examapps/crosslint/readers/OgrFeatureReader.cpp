#include "readers/OgrFeatureReader.h"

#ifdef CROSSLINT_HAVE_GDAL

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "readers/GdalErrorTrap.h"
#include "readers/GdalFatal.h"

OgrFeatureReader::OgrFeatureReader() = default;
OgrFeatureReader::~OgrFeatureReader() = default;

bool OgrFeatureReader::open(const std::string& source, std::string* problem) {
  prepareGdalUse();
  static const bool registered = (GDALAllRegister(), true);
  (void)registered;
  GdalErrorTrap trap;
  ds.reset(GDALDataset::Open(source.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                             nullptr, nullptr, nullptr));
  if (ds == nullptr) *problem = trap.text("cannot be opened again");
  return ds != nullptr;
}

std::string OgrFeatureReader::driverName() const {
  return ds->GetDriver() != nullptr ? ds->GetDriver()->GetDescription() : "";
}

OGRLayer* OgrFeatureReader::layer(const std::string& name,
                                  const std::string& where,
                                  std::string* problem) {
  GdalErrorTrap trap;
  OGRLayer* l = ds->GetLayerByName(name.c_str());
  if (l == nullptr) {
    *problem = "layer " + name + " cannot be opened again";
    return nullptr;
  }
  if (l->SetAttributeFilter(where.empty() ? nullptr : where.c_str()) !=
      OGRERR_NONE) {
    *problem = "layer " + name + ": " + trap.text("filter rejected");
    return nullptr;
  }
  l->ResetReading();
  return l;
}

#endif  // CROSSLINT_HAVE_GDAL
