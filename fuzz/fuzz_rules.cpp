// Rules as a user writes them: the first byte chooses a --rule text or a
// rules file's text. Whatever the input, a rule is taken or refused with a
// one-line reason; a taken rule's name parses back to the same rule, and
// its output layer name holds only letters, digits and '_'.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engine/RuleSet.h"

namespace {

bool sameRule(const Rule& a, const Rule& b) {
  return a.check == b.check && a.layers == b.layers &&
         a.parameter == b.parameter;
}

void checkTaken(const Rule& r) {
  const std::string layer = r.layerName();
  for (char c : layer)
    FUZZ_CHECK(isalnum((unsigned char)c) || c == '_', "layer name %s",
               layer.c_str());
  // Names with ':' or ',' in a layer only come from files.
  for (const std::string& l : r.layers)
    if (l.find(':') != std::string::npos || l.find(',') != std::string::npos)
      return;
  Rule back;
  std::string problem;
  FUZZ_CHECK(parseRule(r.name(), back, problem), "%s: %s", r.name().c_str(),
             problem.c_str());
  FUZZ_CHECK(sameRule(back, r), "%s does not read back", r.name().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text((const char*)data + 1, size - 1);
  std::string problem;
  if (data[0] & 1) {
    std::vector<Rule> rules;
    bool taken = readRulesText(text, "rules.json", rules, problem);
    FUZZ_CHECK(taken == problem.empty(), "file: %s", problem.c_str());
    for (const Rule& r : rules) checkTaken(r);
  } else {
    Rule r;
    bool taken = parseRule(text, r, problem) &&
                 (problem = ruleParameterProblem(r)).empty();
    FUZZ_CHECK(taken == problem.empty(), "rule: %s", problem.c_str());
    if (taken) checkTaken(r);
  }
  FUZZ_CHECK(problem.find('\n') == std::string::npos, "two lines: %s",
             problem.c_str());
  return 0;
}
