/*
 * Keeps the table of rule checks and turns rule text into a Rule and a Rule back into text.
 * parseRule finds the check in the table, splits the rest at colons and commas, and ends in the
 * same tests that checkRule applies to a Rule filled in some other way. The inner functions build
 * their messages from raw text, and the two public ones escape the finished message.
 */
#include "model/Rules.h"

#include <cctype>

#include "model/Utf8.h"

namespace {

constexpr KindSet CROSSINGS = 1u << (unsigned)RecordKind::CROSSING;
constexpr KindSet OVERLAPS = (1u << (unsigned)RecordKind::COALESCENCE) |
                             (1u << (unsigned)RecordKind::DUPLICITY);

// ruleCheckInfo indexes this table by the enum value, so each row must stand at the position of
// its check.
const RuleCheckInfo CHECKS[NUM_RULE_CHECKS] = {
    {RuleCheck::NO_CROSSING, "no-crossing", CROSSINGS, 2, RuleParameter::NONE,
     FeatureSide::OTHER, "two features cross (in LAYER, or LAYER with LAYER2)"},
    {RuleCheck::NO_SELF_CROSSING, "no-self-crossing", CROSSINGS, 1,
     RuleParameter::NONE, FeatureSide::SAME, "a feature crosses itself"},
    {RuleCheck::NO_OVERLAP, "no-overlap", OVERLAPS, 2, RuleParameter::NONE,
     FeatureSide::OTHER, "two features share a stretch or a segment"},
    {RuleCheck::NO_SELF_OVERLAP, "no-self-overlap", OVERLAPS, 1,
     RuleParameter::NONE, FeatureSide::SAME, "a feature runs over itself"},
    {RuleCheck::NO_DANGLE, "no-dangle", 1u << (unsigned)RecordKind::DANGLE, 1,
     RuleParameter::LENGTH, FeatureSide::ANY,
     "a free end (:LENGTH: of a chain shorter than LENGTH)"},
    {RuleCheck::NO_PSEUDO_NODE, "no-pseudo-node",
     1u << (unsigned)RecordKind::PSEUDO_NODE, 1, RuleParameter::NONE,
     FeatureSide::ANY, "two features meet end to end, nothing else there"},
    {RuleCheck::NO_UNDERSHOOT, "no-undershoot",
     1u << (unsigned)RecordKind::UNDERSHOOT, 2, RuleParameter::DISTANCE,
     FeatureSide::ANY, "a free end stops short of a segment, within DISTANCE"},
    {RuleCheck::NO_OVERSHOOT, "no-overshoot",
     1u << (unsigned)RecordKind::OVERSHOOT, 2, RuleParameter::DISTANCE,
     FeatureSide::ANY, "a free end runs past a crossing by at most DISTANCE"},
};

}  // namespace

const RuleCheckInfo& ruleCheckInfo(RuleCheck c) { return CHECKS[(int)c]; }

// The comparison is exact, case included. The pointer leads into the constant table, so it stays
// valid and is not to be freed.
const RuleCheckInfo* findRuleCheck(const std::string& name) {
  for (const RuleCheckInfo& c : CHECKS)
    if (name == c.name) return &c;
  return nullptr;
}

std::string ruleCheckNames() {
  std::string s;
  for (int i = 0; i < NUM_RULE_CHECKS; ++i) {
    // The separator goes before a name, so the first has none and the last gets " and " in place
    // of the comma.
    if (i > 0) s += i == NUM_RULE_CHECKS - 1 ? " and " : ", ";
    s += CHECKS[i].name;
  }
  return s;
}

std::string Rule::name() const {
  std::string s = info().name;
  // The first layer follows a colon and a second one a comma: layers roads and rails with
  // parameter 5 give CHECK:roads,rails:5, the form that parseRule reads.
  for (size_t i = 0; i < layers.size(); ++i)
    s += (i == 0 ? ":" : ",") + layers[i];
  if (!parameter.empty()) s += ":" + parameter;
  return s;
}

std::string Rule::layerName() const {
  std::string s = name();
  // Works byte by byte, so a UTF-8 letter of two bytes becomes two underscores, whatever the
  // locale's isalnum says. Different rules can end up with one layer name, as "a-b" and "a_b" do.
  for (char& c : s)
    if (!isalnum((unsigned char)c) || (unsigned char)c >= 0x80) c = '_';
  return s;
}

namespace {

// Layer names may hold ':' or ',' here, since a Rule need not come from parsed text.
bool checkRuleText(const Rule& rule, std::string& problem) {
  const RuleCheckInfo& c = rule.info();
  const std::string shown = rule.name();
  if (rule.layers.empty() || (int)rule.layers.size() > c.maxLayers) {
    problem = "rule " + shown + ": " + c.name + " takes " +
              (c.maxLayers == 1 ? "one layer" : "one or two layers");
    return false;
  }
  for (const std::string& l : rule.layers)
    if (l.empty()) {
      problem = "rule " + shown + ": a layer name is empty";
      return false;
    }
  if (c.parameter == RuleParameter::NONE && !rule.parameter.empty()) {
    problem = "rule " + shown + ": " + c.name + " takes no parameter";
    return false;
  }
  // A LENGTH parameter passes both tests, given or not, because it is optional.
  if (c.parameter == RuleParameter::DISTANCE && rule.parameter.empty()) {
    problem = "rule " + shown + ": " + c.name + " needs its distance, as in " +
              c.name + ":LAYER:DISTANCE";
    return false;
  }
  return true;
}

bool parseRuleText(const std::string& text, Rule& rule, std::string& problem) {
  size_t colon = text.find(':');
  // Without a colon the count is npos and the whole text is taken as the check's name.
  const std::string checkName = text.substr(0, colon);
  const RuleCheckInfo* c = findRuleCheck(checkName);
  if (c == nullptr) {
    problem = "rule " + text + ": no check named \"" + checkName +
              "\"; the checks are " + ruleCheckNames();
    return false;
  }
  // Clears layers and parameter left from an earlier use of the object, since layers are appended
  // below. An unknown check returns before this and leaves rule as it was.
  rule = Rule();
  rule.check = c->check;
  if (colon == std::string::npos || colon + 1 == text.size()) {
    problem = "rule " + text + ": no layer given, as in " + c->name + ":LAYER";
    return false;
  }
  std::string rest = text.substr(colon + 1);
  size_t paramColon = rest.find(':');
  // In "no-dangle:roads:5" rest is "roads:5", which splits into the layer part "roads" and the
  // parameter "5". An empty parameter or a further colon is refused.
  if (paramColon != std::string::npos) {
    rule.parameter = rest.substr(paramColon + 1);
    rest.resize(paramColon);
    if (rule.parameter.empty() ||
        rule.parameter.find(':') != std::string::npos) {
      problem = "rule " + text +
                ": write CHECK:LAYER[,LAYER2][:PARAMETER] (a layer name "
                "with ':' or ',' goes into a rules file)";
      return false;
    }
  }
  size_t start = 0;
  for (;;) {
    size_t comma = rest.find(',', start);
    // At the last layer comma is npos; the count is then still past the end, and substr stops at
    // the end of rest. "roads," yields an empty second layer, which checkRuleText refuses.
    rule.layers.push_back(rest.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return checkRuleText(rule, problem);
}

}  // namespace

bool checkRule(const Rule& rule, std::string& problem) {
  bool ok = checkRuleText(rule, problem);
  // The rule's text is the user's: it may hold anything.
  problem = escapeControls(problem);
  return ok;
}

bool parseRule(const std::string& text, Rule& rule, std::string& problem) {
  bool ok = parseRuleText(text, rule, problem);
  // Done once the message is complete, so it covers every piece of the user's text in it,
  // whichever test failed.
  problem = escapeControls(problem);
  return ok;
}
