// Rules: a check named as GIS users state it ("roads must not cross each
// other") and the layers it applies to, written once in the checks table;
// the command line, the rules file, --help and the outputs read it.
//
// A rule's check counts only the segments of its layers. Under rules, the
// records no rule asks for are not reported, and a record that two rules
// ask for is reported once under each.
#ifndef CROSSLINT_RULES_H
#define CROSSLINT_RULES_H

#include <string>
#include <vector>

#include "model/Kinds.h"

enum class RuleCheck : short {
  NO_CROSSING,       // crossings between different features
  NO_SELF_CROSSING,  // crossings within one feature
  NO_OVERLAP,        // coalescences and duplicities between features
  NO_SELF_OVERLAP,   // coalescences and duplicities within one feature
  NO_DANGLE,         // free ends, with the length of their chains
  NO_PSEUDO_NODE,    // two features meeting end to end alone
  NO_UNDERSHOOT,     // free ends a little short of a segment
  NO_OVERSHOOT,      // free ends a little past a crossing
};
constexpr int NUM_RULE_CHECKS = 8;

// What follows the layers of a rule.
enum class RuleParameter : short {
  NONE,      // nothing
  LENGTH,    // an optional least length, a decimal in source units
  DISTANCE,  // a near distance, a decimal in source units, required
};

// Which pairs of features a pair check reports.
enum class FeatureSide : short {
  OTHER,  // two different features
  SAME,   // one feature with itself
  ANY,    // not a pair check
};

// One row of the checks table.
struct RuleCheckInfo {
  RuleCheck check;
  const char* name;  // "no-crossing", as --rule and the rules file say it
  KindSet kinds;     // the kinds of the records it reports
  int maxLayers;     // 1, or 2 for a check between two layers
  RuleParameter parameter;
  FeatureSide features;  // the pairs it reports
  const char* help;      // what it reports, in a few words
};

// The row of a check; the rows are in RuleCheck order.
const RuleCheckInfo& ruleCheckInfo(RuleCheck c);
// The row named name; nullptr when none is.
const RuleCheckInfo* findRuleCheck(const std::string& name);

struct Rule {
  RuleCheck check = RuleCheck::NO_CROSSING;
  std::vector<std::string> layers;  // one, or two for a check between layers
  std::string parameter;            // as written; empty when none

  // "no-crossing:roads,rails", "no-dangle:roads:5": the name records carry.
  std::string name() const;
  // The dataset layer of its records: the name with every character other
  // than an ASCII letter or digit made '_'.
  std::string layerName() const;
  const RuleCheckInfo& info() const { return ruleCheckInfo(check); }
};

// Parses CHECK:LAYER[,LAYER2][:PARAMETER] into rule; false with problem set
// to a one-line reason otherwise.
bool parseRule(const std::string& text, Rule& rule, std::string& problem);

// Checks a rule however it was written: the check takes that many layers
// and its parameter is given when required (its value is the engine's to
// check). False with problem set, naming the rule, otherwise.
bool checkRule(const Rule& rule, std::string& problem);

// The checks' names as a list for messages: "no-crossing, no-self-crossing,
// ... and no-overshoot".
std::string ruleCheckNames();

#endif  // CROSSLINT_RULES_H
