// Rules applied to an analysed run: the records each rule asks for, found
// among the run's own records where a pair of segments decides them alone,
// and by an analysis of the rule's layers alone where the other segments
// would change them (free ends, their chains and near misses, pseudo-nodes).
// Also the rules file.
#ifndef CROSSLINT_RULESET_H
#define CROSSLINT_RULESET_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Singularity.h"
#include "model/Rules.h"
#include "model/RunContext.h"
#include "model/SegRtSet.h"
#include "readers/GridSnap.h"
#include "readers/SegSources.h"

// The layer of segment text: every line is a feature of its own.
constexpr const char* SEGMENT_TEXT_LAYER = "segments";

// Reads rules from a JSON file: an array of rules, or an object whose
// "rules" member is one, each rule an object {"check": "no-crossing",
// "layers": ["roads", "rails"], "parameter": "5"} ("length" or "distance"
// may name the parameter; a number is taken as the shortest decimal that
// reads back as it). Appends them to rules; false with problem set, naming
// the file and the rule, otherwise.
bool readRulesFile(const std::string& path, std::vector<Rule>& rules,
                   std::string& problem);
// The same for the text of a rules file named path.
bool readRulesText(const std::string& text, const std::string& path,
                   std::vector<Rule>& rules, std::string& problem);

// What is wrong with a rule's parameter ("" when nothing): it must be a
// positive decimal of source units.
std::string ruleParameterProblem(const Rule& rule);

// The most rules one check takes.
constexpr int MAX_RULES = 32767;

// What applyRules works on.
struct RuleInput {
  const std::vector<Rule>* rules = nullptr;
  SegRtSet* segs = nullptr;             // every segment read, its tree built
  SingularityList* records = nullptr;   // their records, in reading order
  const SegSources* sources = nullptr;  // a GIS source's; NULL for text
  const GridStep* grid = nullptr;       // a GIS source's; NULL for text
  int numThreads = 1;
  RunContext* context = nullptr;  // the run's progress and stop
};

// Puts into out the records of every rule, rule by rule in the rules'
// order, each rule's in report order and tagged with its index. SUCCESS;
// BAD_RULE with problem set when a rule names a layer the source lacks or
// cannot apply to segment text; ANALYSIS_NO_MEMORY; or STOPPED.
int applyRules(const RuleInput& in, SingularityList& out, std::string& problem);

#endif  // CROSSLINT_RULESET_H
