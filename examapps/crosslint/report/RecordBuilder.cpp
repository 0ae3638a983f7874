/*
 * Turns one Singularity at a time into a RecordView, reusing a single view whose texts point into
 * member buffers, so each call of make overwrites what the call before returned. setSources and
 * setRules have to come before make, which reads what they stored. Near misses and the other kinds
 * part ways after the code text: the former take their location from NearMissLocation, the latter
 * from ExactLocation. Both are converted to source units when sources are set and the grid changes
 * coordinates.
 */
#include "report/RecordBuilder.h"

#include <cstring>

#include "analysis/NearMiss.h"
#include "model/SegRtSet.h"

namespace {

char* writeLiteral(char* out, const char* text) {
  size_t n = strlen(text);
  memcpy(out, text, n);
  return out + n;
}

// "label(v,v,v,v)" as the report line writes the values.
char* writeCode(char* out, const char* label, const short* v) {
  // The label brings the opening parenthesis and this adds the closing one: "hs: (" with 1, 0, 0,
  // -1 gives "hs: (1,0,0,-1)". Four shorts of at most six characters keep that text within 33.
  out = writeLiteral(out, label);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out++ = ',';
    out = writeDecimal(out, v[i]);
  }
  *out++ = ')';
  return out;
}

}  // namespace

int64_t RecordBuilder::lineOf(const Seg* s) const {
  if (lines == nullptr) return 0;
  return lines->lineAt(listPosition(const_cast<Seg*>(s)));
}

SourceRef RecordBuilder::sourceOf(const Seg* s, SegSource& src) const {
  SourceRef ref;
  src = SegSource();
  // A segment not found keeps the defaults, fid -1 and no layer name, which the writers show as
  // absent.
  if (!sources->find(listPosition(const_cast<Seg*>(s)), src)) return ref;
  ref.layer = sources->layerName(src);
  ref.fid = src.fid;
  ref.part = src.part;
  ref.vertex = src.vertex;
  return ref;
}

const RecordView& RecordBuilder::make(const Singularity& s, int64_t n,
                                      bool fields) {
  RecordView& v = view;
  v.n = n;
  v.kind = s.recordKind();
  v.record = &s;
  v.first = s.first;
  bool near =
      v.kind == RecordKind::UNDERSHOOT || v.kind == RecordKind::OVERSHOOT;
  // A duplicity names the copy read first and its partner.
  bool pair = kindInfo(v.kind).pair;
  v.second = pair ? s.second() : nullptr;
  // The view is not cleared here: its other members still hold what an earlier call left.
  if (!fields) return v;
  v.rule = rules != nullptr && s.rule >= 0 && (size_t)s.rule < rules->size()
               ? std::string_view((*rules)[(size_t)s.rule].name)
               : std::string_view();
  v.length = v.kind == RecordKind::DANGLE ? s.chainLength() : 0.0;

  if (sources != nullptr) {
    v.line1 = v.line2 = 0;
    SegSource src1, src2;
    v.source1 = sourceOf(v.first, src1);
    v.source2 = pair ? sourceOf(v.second, src2) : SourceRef();
    v.sameFeature = pair && src1.sameFeature(src2);
  } else {
    v.line1 = lineOf(v.first);
    v.line2 = pair ? lineOf(v.second) : 0;
  }
  v.seg1 = std::string_view(seg1, (size_t)(v.first->writeStr(seg1) - seg1));
  if (pair)
    v.seg2 = std::string_view(seg2, (size_t)(v.second->writeStr(seg2) - seg2));
  else
    v.seg2 = std::string_view();
  // Kinds without a code leave end at the start of the buffer, which makes the text empty.
  char* end = code;
  switch (v.kind) {
    case RecordKind::CROSSING:
      end = writeCode(code, "hs: (", s.hs());
      break;
    case RecordKind::COALESCENCE:
      end = writeCode(code, "lx: (", s.lx());
      break;
    case RecordKind::FREE_END:
      end = writeLiteral(code, s.endWords());
      break;
    case RecordKind::UNDERSHOOT:
    case RecordKind::OVERSHOOT:
      end = writeLiteral(code, nearEndWords(s));
      break;
    case RecordKind::DANGLE:
      end = writeLiteral(code, s.endWords());
      break;
    case RecordKind::DUPLICITY:
    case RecordKind::PSEUDO_NODE:
      break;
  }
  v.code = std::string_view(code, (size_t)(end - code));
  if (near) {
    v.measure = std::string_view(
        measure, (size_t)(writeNearMissMeasure(s, measure) - measure));
    // The rational foot or crossing point can outgrow the fixed buffer.
    NearMissLocation loc = nearMissLocation(s);
    if (sources != nullptr && scaled) {
      // Source units, as for the other kinds.
      loc = scaledNearMissLocation(loc, step.num, step.den, step.originX,
                                   step.originY);
      scaledMeasure =
          scaledNearMissMeasure(std::string(v.measure), step.num, step.den);
      v.measure = scaledMeasure;
    }
    // Until setSources is called the step is 1/1, so the distance stays in the input's own units.
    v.distance = nearMissDistance(s, step.num, step.den);
    // loc dies at the return, so its text moves into a member that the view can point to.
    nearLocation.swap(loc.text);
    v.location = nearLocation;
    DisplayGeometry& g = v.geometry;
    g.type = DisplayGeometry::LINESTRING;
    g.numPoints = 2;
    g.x[0] = loc.coords[0];
    g.y[0] = loc.coords[1];
    g.x[1] = loc.coords[2];
    g.y[1] = loc.coords[3];
    return v;
  }
  // The view is reused, so a near miss's values from an earlier record must be reset.
  v.measure = std::string_view();
  v.distance = std::numeric_limits<double>::quiet_NaN();
  ExactLocation loc = exactLocation(s);
  if (sources != nullptr && scaled) {
    char* locEnd = writeScaledLocationText(location, loc, step);
    v.location = std::string_view(location, (size_t)(locEnd - location));
    v.geometry = scaledDisplayGeometry(loc, step);
  } else {
    v.location = std::string_view(
        location, (size_t)(writeLocationText(location, loc) - location));
    v.geometry = displayGeometry(loc);
  }
  return v;
}
