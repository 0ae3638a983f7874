#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

#include "cli/CrosslintVersion.h"
#include "cli/ExitStatus.h"
#include "engine/OptionChecks.h"
#include "engine/RuleSet.h"
#include "engine/TileCheck.h"

namespace {

// The demonstration file of "-t", found as in the sources: two levels up.
#define DEMO_FILE "../../testdata/SegList0.txt"

// The values as the command line gives them, before they are checked.
struct OptionValues {
  bool help = false, version = false, demo = false, quiet = false;
  bool progress = false, exitCode = false, overwrite = false;
  std::string format = "text", output, only, ignore, near;
  std::string input = "auto", where, grid, jobs = "0", build = "pack";
  std::string rulesFile, fix, fixLog, bbox;
  std::vector<std::string> layers, rules;
};

// Checks a given option's value and puts it into the command line: an
// empty string, or what is wrong, as the error line says it.
typedef std::string (*OptionApply)(const OptionValues& v, CommandLine& cl);

// One option: its names and help, where CLI11 stores it (a flag, a value or
// the values of a repeated option), the values it may take, and what it
// does to the check.
struct OptionSpec {
  const char* shortName;  // "-o", or NULL
  const char* longName;   // "--output", or NULL
  const char* valueName;  // "FILE"; NULL for a flag
  const char* help;       // one line
  bool OptionValues::*flag = nullptr;
  std::string OptionValues::*value = nullptr;
  std::vector<std::string> OptionValues::*values = nullptr;
  const char* choices[3] = {};  // the values allowed; none: any
  // Checks the value as CLI11 parses it: an empty string, or what is
  // wrong; NULL for any value (or one of the choices).
  std::string (*validate)(std::string& value) = nullptr;
  OptionApply apply = nullptr;  // NULL: nothing but the stored value
};

std::string knownFormat(std::string& name);
std::string applyFormat(const OptionValues& v, CommandLine& cl);
std::string applyKinds(const OptionValues& v, CommandLine& cl);
std::string applyIgnored(const OptionValues& v, CommandLine& cl);
std::string applyGrid(const OptionValues& v, CommandLine& cl);
std::string applyNear(const OptionValues& v, CommandLine& cl);
std::string applyJobs(const OptionValues& v, CommandLine& cl);
std::string applyBbox(const OptionValues& v, CommandLine& cl);
std::string applyRules(const OptionValues& v, CommandLine& cl);
std::string applyRulesFile(const OptionValues& v, CommandLine& cl);
std::string applyFix(const OptionValues& v, CommandLine& cl);

const OptionSpec OPTIONS[] = {
    {"-f",
     "--format",
     "FORMAT",
     "text (default), csv, geojson, geojsonseq, svg, html, gpkg, shp, fgb or "
     "ogr:DRIVER",
     nullptr,
     &OptionValues::format,
     nullptr,
     {},
     knownFormat,
     applyFormat},
    {"-o", "--output", "FILE", "write to FILE instead of standard output",
     nullptr, &OptionValues::output},
    {nullptr, "--overwrite", nullptr,
     "let a GIS output (gpkg, shp, fgb, ogr:) replace an existing one",
     &OptionValues::overwrite},
    {nullptr,
     "--input",
     "KIND",
     "auto (default): GIS names through OGR; text or ogr to force one",
     nullptr,
     &OptionValues::input,
     nullptr,
     {"auto", "text", "ogr"}},
    {nullptr, "--layer", "NAME", "read this layer of a GIS source (repeatable)",
     nullptr, nullptr, &OptionValues::layers},
    {nullptr, "--where", "EXPR", "an OGR attribute filter on the features read",
     nullptr, &OptionValues::where},
    {nullptr,
     "--grid",
     "STEP",
     "GIS coordinate units per grid step (default from the CRS)",
     nullptr,
     &OptionValues::grid,
     nullptr,
     {},
     nullptr,
     applyGrid},
    {nullptr,
     "--only",
     "KINDS",
     "report only these kinds (see below)",
     nullptr,
     &OptionValues::only,
     nullptr,
     {},
     nullptr,
     applyKinds},
    {nullptr,
     "--ignore",
     "KINDS",
     "report all kinds but these",
     nullptr,
     &OptionValues::ignore,
     nullptr,
     {},
     nullptr,
     applyIgnored},
    {nullptr,
     "--near",
     "D",
     "also report undershoots and overshoots of free ends within D",
     nullptr,
     &OptionValues::near,
     nullptr,
     {},
     nullptr,
     applyNear},
    {nullptr,
     "--bbox",
     "XMIN,YMIN,XMAX,YMAX",
     "check one tile: the records owned by [XMIN,XMAX) x [YMIN,YMAX)",
     nullptr,
     &OptionValues::bbox,
     nullptr,
     {},
     nullptr,
     applyBbox},
    {nullptr,
     "--rule",
     "RULE",
     "report only what RULE asks for (repeatable; see below)",
     nullptr,
     nullptr,
     &OptionValues::rules,
     {},
     nullptr,
     applyRules},
    {nullptr,
     "--rules",
     "FILE",
     "report only what the rules of a JSON file ask for",
     nullptr,
     &OptionValues::rulesFile,
     nullptr,
     {},
     nullptr,
     applyRulesFile},
    {nullptr,
     "--fix",
     "STEPS",
     "write the network mended by STEPS (snap=D,node,dedup,break) to -o",
     nullptr,
     &OptionValues::fix,
     nullptr,
     {},
     nullptr,
     applyFix},
    {nullptr, "--fix-log", "FILE",
     "with --fix: log every change to FILE (.csv or .geojson)", nullptr,
     &OptionValues::fixLog},
    {nullptr, "--exit-code", nullptr, "exit status 3 when records are reported",
     &OptionValues::exitCode},
    {"-q", "--quiet", nullptr, "without the run's lines (text: the report)",
     &OptionValues::quiet},
    {nullptr, "--progress", nullptr,
     "show progress on a terminal for any input size", &OptionValues::progress},
    {"-j",
     "--jobs",
     "N",
     "use N threads (default 0: one per processor available)",
     nullptr,
     &OptionValues::jobs,
     nullptr,
     {},
     nullptr,
     applyJobs},
    {nullptr,
     "--build",
     "MODE",
     "pack (default): load the tree at once; insert: one by one",
     nullptr,
     &OptionValues::build,
     nullptr,
     {"pack", "insert"}},
    {"-t", nullptr, nullptr, "check the demonstration file " DEMO_FILE,
     &OptionValues::demo},
    {"-h", "--help", nullptr, "print this list and exit", &OptionValues::help},
    {nullptr, "--version", nullptr, "print the version and exit",
     &OptionValues::version},
};

// CLI11's name list of an option: "-o,--output".
std::string cliNames(const OptionSpec& o) {
  std::string names;
  if (o.shortName) names = o.shortName;
  if (o.longName) names += std::string(names.empty() ? "" : ",") + o.longName;
  return names;
}

// "-o, --output=FILE" as --help and the manual show it.
std::string displayNames(const OptionSpec& o) {
  std::string s;
  if (o.shortName) s = o.shortName;
  if (o.longName) s += std::string(s.empty() ? "" : ", ") + o.longName;
  if (o.valueName) s += std::string(o.longName ? "=" : " ") + o.valueName;
  return s;
}

// A parse error as one line: the program, CLI11's message naming the
// option, and the hint.
std::string errorLine(const std::string& message) {
  std::string m = message;
  for (char& c : m)
    if (c == '\n') c = ' ';
  while (!m.empty() && (m.back() == ' ' || m.back() == '.')) m.pop_back();
  // Arguments are echoed: none may act on the terminal.
  return "crosslint: " + escapeControls(m) + ". Try 'crosslint --help'.";
}

// CLI11 takes "-5" for a negative number and so for a file; here every
// argument before "--" that starts with "-" and a letter or digit is an
// option. The first such argument that names no option, or "".
std::string numberLikeOption(int argc, const char* const* argv) {
  bool valueNext = false;  // the previous argument wants a value
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (valueNext) {
      valueNext = false;
      continue;
    }
    if (a == "--") break;
    for (const OptionSpec& o : OPTIONS) {
      if (o.valueName && ((o.shortName && a == o.shortName) ||
                          (o.longName && a == o.longName)))
        valueNext = true;
    }
    if (a.size() > 1 && a[0] == '-' && isdigit((unsigned char)a[1])) return a;
  }
  return "";
}

// CLI11 takes "--grid=" for "--grid" and the next argument for its value;
// here an empty value after "=" is a wrong command line. The first such
// option before "--", or "".
std::string emptyValueOption(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    for (const OptionSpec& o : OPTIONS)
      if (o.valueName && o.longName && a == std::string(o.longName) + "=")
        return o.longName;
  }
  return "";
}

// A thread count written as a decimal integer from 0 to MAX_JOBS.
bool parseJobs(const std::string& text, int* jobs) {
  if (text.empty() || text.size() > 4) return false;
  int n = 0;
  for (char c : text) {
    if (!isdigit((unsigned char)c)) return false;
    n = n * 10 + (c - '0');
  }
  if (n > MAX_JOBS) return false;
  *jobs = n;
  return true;
}

}  // namespace

bool parseKinds(const std::string& list, KindSet* kinds, std::string* bad) {
  KindSet set = 0;
  size_t from = 0;
  for (;;) {
    size_t comma = list.find(',', from);
    std::string name = list.substr(from, comma - from);
    int k = 0;
    while (k < NUM_RECORD_KINDS && name != kindName((RecordKind)k)) ++k;
    if (k == NUM_RECORD_KINDS) {
      *bad = name;
      return false;
    }
    set |= 1u << k;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  *kinds = set;
  return true;
}

namespace {

std::string knownFormat(std::string& name) {
  if (findOutputFormat(name) != nullptr) return "";
  std::string names;
  int numFormats = 0;
  const OutputFormat* formats = outputFormats(&numFormats);
  for (int i = 0; i < numFormats; ++i)
    names += std::string(i > 0 ? "," : "") + formats[i].name;
  return name + " not in {" + names + "}";
}

std::string applyFormat(const OptionValues& v, CommandLine& cl) {
  cl.check.formatName = v.format;
  return datasetOutputProblem(v.format, v.output);
}

std::string applyKinds(const OptionValues& v, CommandLine& cl) {
  std::string bad;
  if (parseKinds(v.only, &cl.check.kinds, &bad)) return "";
  return "--only: unknown kind '" + bad + "'";
}

std::string applyIgnored(const OptionValues& v, CommandLine& cl) {
  KindSet ignored = 0;
  std::string bad;
  if (!parseKinds(v.ignore, &ignored, &bad))
    return "--ignore: unknown kind '" + bad + "'";
  cl.check.kinds = ALL_KINDS & ~ignored;
  return "";
}

std::string applyGrid(const OptionValues& v, CommandLine&) {
  std::string problem = gridProblem(v.grid);
  return problem.empty() ? "" : "--grid: \"" + v.grid + "\" " + problem;
}

std::string applyNear(const OptionValues& v, CommandLine& cl) {
  const char* reason =
      nearDistanceProblem(v.near.c_str(), &cl.check.nearDistance);
  return reason == nullptr ? "" : "--near=" + v.near + ": " + reason;
}

// Near misses under rules are asked for by rules with their distances.
std::string nearWithRules(const OptionValues& v) {
  if (v.near.empty()) return "";
  return "--near: under rules, near misses are asked for by no-undershoot "
         "and no-overshoot rules with their distance";
}

std::string applyRules(const OptionValues& v, CommandLine& cl) {
  for (const std::string& text : v.rules) {
    Rule rule;
    std::string problem;
    if (!parseRule(text, rule, problem) ||
        !(problem = ruleParameterProblem(rule)).empty())
      return "--rule: " + problem;
    cl.check.rules.push_back(rule);
  }
  return nearWithRules(v);
}

std::string applyRulesFile(const OptionValues& v, CommandLine& cl) {
  std::string problem;
  if (!readRulesFile(v.rulesFile, cl.check.rules, problem))
    return "--rules: " + problem;
  if (cl.check.rules.empty())
    return "--rules: " + v.rulesFile + " holds no rule";
  return nearWithRules(v);
}

std::string applyBbox(const OptionValues& v, CommandLine& cl) {
  if (parseTileBox(v.bbox, &cl.check.tile)) return "";
  return "--bbox: \"" + v.bbox +
         "\" is not four integers XMIN,YMIN,XMAX,YMAX with XMIN < XMAX and "
         "YMIN < YMAX";
}

std::string applyJobs(const OptionValues& v, CommandLine& cl) {
  if (parseJobs(v.jobs, &cl.check.jobs)) return "";
  return "--jobs: \"" + v.jobs + "\" is not a number of threads from 0 to " +
         std::to_string(MAX_JOBS);
}

std::string applyFix(const OptionValues& v, CommandLine& cl) {
  std::string problem;
  return parseFixSteps(v.fix, &cl.fix, &problem) ? "" : problem;
}

// The option of the table with this long name (or short, for "-t").
const OptionSpec& optionNamed(const char* name) {
  for (const OptionSpec& o : OPTIONS)
    if ((o.longName && strcmp(o.longName, name) == 0) ||
        (o.shortName && strcmp(o.shortName, name) == 0))
      return o;
  TARVO_ASSERT(!"an option of the table");
  return OPTIONS[0];
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  CLI::App app("crosslint", "crosslint");
  app.set_help_flag();  // --help is an option of the table

  OptionValues v;
  std::vector<std::string> files;
  std::vector<CLI::Option*> given;  // by table position
  for (const OptionSpec& o : OPTIONS) {
    std::string names = cliNames(o);
    CLI::Option* opt;
    if (o.flag != nullptr) {
      opt = app.add_flag(names, v.*o.flag);
      // A flag takes no value: "--quiet=no" is a wrong command line.
      opt->disable_flag_override();
    } else if (o.values != nullptr) {
      opt = app.add_option(names, v.*o.values)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                ->expected(1)
                ->allow_extra_args(false);
    } else {
      opt = app.add_option(names, v.*o.value);
      if (o.choices[0] != nullptr) {
        std::vector<std::string> choices;
        for (const char* c : o.choices)
          if (c != nullptr) choices.push_back(c);
        opt->check(CLI::IsMember(choices));
      }
      if (o.validate != nullptr)
        opt->check(CLI::Validator(o.validate, o.valueName));
    }
    if (o.values == nullptr)
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    given.push_back(opt);
  }
  given[&optionNamed("--only") - OPTIONS]->excludes(
      given[&optionNamed("--ignore") - OPTIONS]);
  app.add_option("files", files);

  std::string unknown = numberLikeOption(argc, argv);
  if (!unknown.empty()) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine("unknown option " + unknown);
    return cl;
  }
  std::string empty = emptyValueOption(argc, argv);
  if (!empty.empty()) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine(empty + " needs a value");
    return cl;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& e) {
    cl.action = CommandAction::ERROR;
    std::string message = e.what();
    // CLI11 names a flag given a value without its dashes.
    size_t given = message.find(" was given a disallowed flag override");
    if (given != std::string::npos)
      message = "--" + message.substr(0, given) + " takes no value";
    cl.error = errorLine(message);
    return cl;
  }
  if (v.help) {
    cl.action = CommandAction::HELP;
    return cl;
  }
  if (v.version) {
    cl.action = CommandAction::VERSION;
    return cl;
  }

  // Each given option's value, in table order.
  for (size_t i = 0; i < given.size(); ++i) {
    if (OPTIONS[i].apply == nullptr || given[i]->count() == 0) continue;
    std::string problem = OPTIONS[i].apply(v, cl);
    if (!problem.empty()) {
      cl.action = CommandAction::ERROR;
      cl.error = errorLine(problem);
      return cl;
    }
  }

  // Near misses are looked for only within a near distance: asking for
  // them alone without one would report nothing and say nothing.
  CheckOptions& check = cl.check;
  const KindSet nearKinds =
      kindBit(RecordKind::UNDERSHOOT) | kindBit(RecordKind::OVERSHOOT);
  if (!v.only.empty() && (check.kinds & nearKinds) != 0 &&
      !check.nearDistance.isSet()) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine("--only=" + v.only +
                         ": undershoots and overshoots are looked for only "
                         "with --near=D");
    return cl;
  }

  if (!v.fixLog.empty() && cl.fix.steps == 0) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine("--fix-log: a log is written only with --fix");
    return cl;
  }
  cl.fix.logName = v.fixLog;

  size_t numInputs = files.size() + (v.demo ? 1 : 0);
  if (numInputs != 1) {
    cl.action = CommandAction::USAGE;
    cl.usageStatus = numInputs == 0 ? 0 : 2;
    return cl;
  }
  cl.action = CommandAction::RUN;
  check.inputName = v.demo ? DEMO_FILE : files[0];
  check.outputName = v.output;
  check.quiet = v.quiet;
  check.overwrite = v.overwrite;
  check.input = v.input == "text"  ? InputRequest::TEXT
                : v.input == "ogr" ? InputRequest::OGR
                                   : InputRequest::AUTO;
  check.layers = v.layers;
  check.where = v.where;
  check.grid = v.grid;
  check.build = v.build == "insert" ? TreeBuild::INSERT : TreeBuild::PACK;
  check.progress = v.progress ? ProgressMode::ALWAYS : ProgressMode::AUTO;
  cl.exitCode = v.exitCode;
  return cl;
}

void printUsage(FILE* out) {
  fprintf(out, "\nLinecheck\n");
  fprintf(out, "\nUsage: crosslint <input file name>\n");
  fprintf(out,
          "\nAssumed print format of a single segment:\n  printf "
          "(\"(%%d,%%d),(%%d,%%d)\\n\", start.x, start.y, end.x, end.y);\n");
  fprintf(out, "Possible line comments start with #\n");
  fprintf(out, "Demonstration data files are located in testdata directory.\n");
  fprintf(out, "\n");
}

namespace {

// Text for roff: backslashes and hyphens of options escaped, no line
// starting with a dot.
std::string roff(const std::string& text) {
  std::string r;
  for (char c : text) {
    if (c == '\\')
      r += "\\e";
    else if (c == '-')
      r += "\\-";
    else
      r += c;
  }
  if (!r.empty() && (r[0] == '.' || r[0] == '\'')) r = "\\&" + r;
  return r;
}

// The kinds as the table names them, " crossing, ..., free-end,\nundershoot
// and overshoot": the four of every run, then the two near misses on a
// line of their own; in roff for the manual page.
std::string kindList(bool inRoff) {
  std::string s;
  int last = NUM_RECORD_KINDS - 1;
  while (kindInfo((RecordKind)last).ruleOnly) --last;
  for (int k = 0; k <= last; ++k) {
    const KindInfo& info = kindInfo((RecordKind)k);
    s += k == 0 ? " " : k == last ? " and " : info.nearMiss ? ",\n" : ", ";
    s += inRoff ? roff(info.name) : info.name;
  }
  return s;
}

// The checks of RULE, one a line: "  no-crossing       two features ...".
std::string checkList(bool inRoff) {
  std::string s;
  for (int c = 0; c < NUM_RULE_CHECKS; ++c) {
    const RuleCheckInfo& info = ruleCheckInfo((RuleCheck)c);
    if (inRoff) {
      s += ".TP\n.B " + roff(info.name) + "\n" + roff(info.help) + "\n";
    } else {
      std::string name = info.name;
      s += "  " + name + std::string(18 - name.size(), ' ') + info.help + "\n";
    }
  }
  return s;
}

// The kinds only rules find: "dangle and pseudo-node".
std::string ruleKindList() {
  std::string s;
  for (int k = 0; k < NUM_RECORD_KINDS; ++k)
    if (kindInfo((RecordKind)k).ruleOnly)
      s += std::string(s.empty() ? "" : " and ") + kindName((RecordKind)k);
  return s;
}

}  // namespace

std::string helpText() {
  std::ostringstream s;
  s << "Usage: crosslint [OPTIONS] FILE\n"
       "       crosslint [OPTIONS] -t\n"
       "Reports the crossings, coalescences, duplicities and free ends of the\n"
       "integer line segments of FILE, one \"(x1,y1),(x2,y2)\" a line.\n"
       "\nOptions:\n";
  size_t width = 0;
  for (const OptionSpec& o : OPTIONS)
    width = std::max(width, displayNames(o).size());
  for (const OptionSpec& o : OPTIONS) {
    std::string names = displayNames(o);
    s << "  " << names << std::string(width - names.size() + 2, ' ') << o.help
      << "\n";
  }
  s << "\nKINDS: a comma-separated list of" << kindList(false)
    << " (the last two with --near).\n"
       "D: the near distance in source units, a decimal from 1e-18 to "
    << MAX_NEAR
    << ".\n"
       "RULE: CHECK:LAYER[,LAYER2][:PARAMETER], lengths and distances in "
       "source units\n(segment text is the layer "
    << SEGMENT_TEXT_LAYER << "); " << ruleKindList()
    << " records come\nonly from rules. The checks:\n"
    << checkList(false)
    << "Options end at '--'; a file whose name starts with '-' comes after "
       "it.\n"
       "Exit status:";
  // The statuses on lines of at most 79 characters.
  size_t column = 12;
  for (const ExitStatusInfo& e : EXIT_STATUSES) {
    std::string item = std::to_string((int)e.status) + " " + e.brief;
    bool last = &e == &EXIT_STATUSES[std::size(EXIT_STATUSES) - 1];
    item += last ? "." : ",";
    if (column + 1 + item.size() > 79) {
      s << "\n" << item;
      column = item.size();
    } else {
      s << " " << item;
      column += 1 + item.size();
    }
  }
  s << "\n";
  return s.str();
}

std::string versionText() {
  return std::string("crosslint ") + CROSSLINT_VERSION + " (Tarvo " +
         TARVO_VERSION + ")";
}

std::string manPage() {
  std::ostringstream s;
  s << ".TH CROSSLINT 1 \"\" \"crosslint " << CROSSLINT_VERSION
    << "\" \"User Commands\"\n"
       ".SH NAME\n"
       "crosslint \\- report singular incidences of integer line segments\n"
       ".SH SYNOPSIS\n"
       ".B crosslint\n[\\fIOPTIONS\\fR] \\fIFILE\\fR\n.br\n"
       ".B crosslint\n[\\fIOPTIONS\\fR] \\fB\\-t\\fR\n"
       ".SH DESCRIPTION\n"
       "Reads one segment a line, written (x1,y1),(x2,y2) with integer "
       "coordinates\n(comments start with #), and reports the inner "
       "crossings, partial coalescences,\nduplicities and free ends, with "
       "their exact locations in the structured formats.\n"
       "Options end at \\fB\\-\\-\\fR; a file whose name starts with "
       "\\fB\\-\\fR is given after it or as ./\\-name.\n"
       ".PP\n\\fIKINDS\\fR is a comma-separated list of"
    << kindList(true)
    << " (the last two with \\fB\\-\\-near\\fR).\n"
       ".PP\n\\fID\\fR, the near distance, is a decimal in source units "
       "from 1e\\-18 to "
    << MAX_NEAR
    << ".\nWith it every free end is examined for the nearest segment it "
       "stops short of\n(an undershoot) and the crossing it runs just past "
       "(an overshoot).\n"
       ".PP\n\\fIRULE\\fR is \\fICHECK\\fR:\\fILAYER\\fR[,\\fILAYER2\\fR]"
       "[:\\fIPARAMETER\\fR], lengths and\ndistances in source units; "
       "segment text is one layer, "
    << SEGMENT_TEXT_LAYER
    << ". Only the records the rules ask for are "
       "reported,\nrule by rule; "
    << ruleKindList() << " are reported only under rules. The checks:\n"
    << checkList(true) << ".SH OPTIONS\n";
  for (const OptionSpec& o : OPTIONS) {
    s << ".TP\n.B " << roff(displayNames(o)) << "\n" << roff(o.help) << "\n";
  }
  s << ".SH EXIT STATUS\n";
  for (const ExitStatusInfo& e : EXIT_STATUSES)
    s << ".TP\n.B " << (int)e.status << "\n" << e.manual << "\n";
  return s.str();
}
