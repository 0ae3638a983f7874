// The kinds of records, written once: their order (the report's), the name
// the outputs and the command line use, the layer of a dataset output, and
// the line of help. Every other place reads this table.
#ifndef CROSSLINT_KINDS_H
#define CROSSLINT_KINDS_H

// The kinds of reported records, in report order.
enum class RecordKind : short {
  CROSSING = 0,     // an inner crossing
  COALESCENCE = 1,  // a partial coalescence
  DUPLICITY = 2,    // two segments with the same ends
  FREE_END = 3,     // an end that no other segment meets
  UNDERSHOOT = 4,   // a free end a little short of another segment
  OVERSHOOT = 5,    // a free end a little past a crossing
  DANGLE = 6,       // a free end and the chain behind it, under a rule
  PSEUDO_NODE = 7,  // two features meeting end to end alone, under a rule
};
constexpr int NUM_RECORD_KINDS = 8;

// Set of kinds as a bit mask: bit k for RecordKind k.
typedef unsigned KindSet;
constexpr KindSet ALL_KINDS = (1u << NUM_RECORD_KINDS) - 1;
inline KindSet kindBit(RecordKind k) { return 1u << (unsigned)k; }
// The kinds that only a rule's check finds.
constexpr KindSet RULE_ONLY_KINDS = (1u << 6) | (1u << 7);

// One row of the table.
struct KindInfo {
  RecordKind kind;
  const char* name;       // "crossing", "free-end": --only, CSV, GeoJSON
  const char* layerName;  // the dataset output's layer: "crossings"
  bool pair;              // a record of two segments in the dataset layer
  bool nearMiss;          // found by the near-miss search (--near)
  bool ruleOnly;          // found only when a rule asks for it
  const char* help;       // what the kind is, in a few words
};

// The row of kind k; the rows are in RecordKind order.
const KindInfo& kindInfo(RecordKind k);
inline const char* kindName(RecordKind k) { return kindInfo(k).name; }

#endif  // CROSSLINT_KINDS_H
