#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <sstream>
#include <vector>

#include "analysis/NearMiss.h"
#include "cli/CrosslintVersion.h"
#include "readers/GridSnap.h"
#include "readers/OgrSegReader.h"
#include "report/writers/OgrWriter.h"

namespace {

// The demonstration file of "-t", found as in the sources: two levels up.
#define DEMO_FILE "../../testdata/SegList0.txt"

const OptionSpec OPTIONS[] = {
    {"-f", "--format", "FORMAT",
     "text (default), csv, geojson, geojsonseq, svg, html, gpkg, shp, fgb or "
     "ogr:DRIVER"},
    {"-o", "--output", "FILE", "write to FILE instead of standard output"},
    {nullptr, "--overwrite", nullptr,
     "let a GIS output (gpkg, shp, fgb, ogr:) replace an existing one"},
    {nullptr, "--input", "KIND",
     "auto (default): GIS names through OGR; text or ogr to force one"},
    {nullptr, "--layer", "NAME",
     "read this layer of a GIS source (repeatable)"},
    {nullptr, "--where", "EXPR",
     "an OGR attribute filter on the features read"},
    {nullptr, "--grid", "STEP",
     "GIS coordinate units per grid step (default from the CRS)"},
    {nullptr, "--only", "KINDS", "report only these kinds (see below)"},
    {nullptr, "--ignore", "KINDS", "report all kinds but these"},
    {nullptr, "--near", "D",
     "also report undershoots and overshoots of free ends within D"},
    {nullptr, "--exit-code", nullptr,
     "exit status 3 when records are reported"},
    {"-q", "--quiet", nullptr, "without the run's lines (text: the report)"},
    {nullptr, "--progress", nullptr,
     "show progress on a terminal for any input size"},
    {"-j", "--jobs", "N",
     "use N threads (default 0: one per processor available)"},
    {nullptr, "--build", "MODE",
     "pack (default): load the tree at once; insert: one by one"},
    {"-t", nullptr, nullptr, "check the demonstration file " DEMO_FILE},
    {"-h", "--help", nullptr, "print this list and exit"},
    {nullptr, "--version", nullptr, "print the version and exit"},
};
constexpr int NUM_OPTIONS = (int)(sizeof OPTIONS / sizeof OPTIONS[0]);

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

const OptionSpec* optionTable(int* count) {
  *count = NUM_OPTIONS;
  return OPTIONS;
}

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

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  CLI::App app("crosslint", "crosslint");
  app.set_help_flag();  // --help is an option of the table

  bool help = false, version = false, demo = false, quiet = false;
  bool progress = false, exitCode = false;
  bool overwrite = false;
  std::string format = "text", output, only, ignore, near;
  std::string input = "auto", where, grid;
  std::string jobs = "0", build = "pack";
  std::vector<std::string> files, layers;

  std::string formatNames;
  int numFormats = 0;
  const OutputFormat* formats = outputFormats(&numFormats);
  for (int i = 0; i < numFormats; ++i)
    formatNames += std::string(i > 0 ? "," : "") + formats[i].name;
  CLI::Validator knownFormat(
      [&](std::string& name) {
        return findOutputFormat(name) != nullptr
                   ? std::string()
                   : name + " not in {" + formatNames + "}";
      },
      "FORMAT");

  CLI::Option* onlyOpt = nullptr;
  CLI::Option* gridOpt = nullptr;
  CLI::Option* ignoreOpt = nullptr;
  CLI::Option* nearOpt = nullptr;
  CLI::Option* jobsOpt = nullptr;
  for (const OptionSpec& o : OPTIONS) {
    std::string names = cliNames(o);
    std::string key = o.longName ? o.longName : o.shortName;
    CLI::Option* opt = nullptr;
    if (key == "--format")
      opt = app.add_option(names, format)->check(knownFormat);
    else if (key == "--overwrite")
      opt = app.add_flag(names, overwrite);
    else if (key == "--input")
      opt = app.add_option(names, input)
                ->check(CLI::IsMember({"auto", "text", "ogr"}));
    else if (key == "--where")
      opt = app.add_option(names, where);
    else if (key == "--grid")
      opt = gridOpt = app.add_option(names, grid);
    else if (key == "--output")
      opt = app.add_option(names, output);
    else if (key == "--only")
      opt = onlyOpt = app.add_option(names, only);
    else if (key == "--ignore")
      opt = ignoreOpt = app.add_option(names, ignore);
    else if (key == "--near")
      opt = nearOpt = app.add_option(names, near);
    else if (key == "--jobs")
      opt = jobsOpt = app.add_option(names, jobs);
    else if (key == "--build")
      opt = app.add_option(names, build)
                ->check(CLI::IsMember({"pack", "insert"}));
    else if (key == "--exit-code")
      opt = app.add_flag(names, exitCode);
    else if (key == "--quiet")
      opt = app.add_flag(names, quiet);
    else if (key == "--progress")
      opt = app.add_flag(names, progress);
    else if (key == "-t")
      opt = app.add_flag(names, demo);
    else if (key == "--help")
      opt = app.add_flag(names, help);
    else if (key == "--version")
      opt = app.add_flag(names, version);
    else if (key == "--layer")
      opt = app.add_option(names, layers)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                ->expected(1)
                ->allow_extra_args(false);
    if (opt == nullptr) continue;
    if (key != "--layer")
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // A flag takes no value: "--quiet=no" is a wrong command line.
    if (o.valueName == nullptr) opt->disable_flag_override();
  }
  onlyOpt->excludes(ignoreOpt);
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
  if (help) {
    cl.action = CommandAction::HELP;
    return cl;
  }
  if (version) {
    cl.action = CommandAction::VERSION;
    return cl;
  }

  CheckOptions& check = cl.check;
  std::string bad;
  if (onlyOpt->count() > 0 && !parseKinds(only, &check.kinds, &bad)) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine("--only: unknown kind '" + bad + "'");
    return cl;
  }
  if (ignoreOpt->count() > 0) {
    KindSet ignored = 0;
    if (!parseKinds(ignore, &ignored, &bad)) {
      cl.action = CommandAction::ERROR;
      cl.error = errorLine("--ignore: unknown kind '" + bad + "'");
      return cl;
    }
    check.kinds = ALL_KINDS & ~ignored;
  }

  if (gridOpt->count() > 0) {
    std::string problem = gridStepProblem(grid);
    if (!problem.empty()) {
      cl.action = CommandAction::ERROR;
      cl.error = errorLine("--grid: \"" + grid + "\" " + problem);
      return cl;
    }
  }
  if (jobsOpt->count() > 0 && !parseJobs(jobs, &check.jobs)) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine("--jobs: \"" + jobs +
                         "\" is not a number of threads from 0 to " +
                         std::to_string(MAX_JOBS));
    return cl;
  }
  check.build = build == "insert" ? TreeBuild::INSERT : TreeBuild::PACK;
  const OutputFormat* chosen = findOutputFormat(format);
  if (chosen != nullptr && chosen->isDataset) {
    if (output.empty() || output == "-") {
      cl.action = CommandAction::ERROR;
      cl.error = errorLine("--format=" + format +
                           " writes a GIS dataset and needs -o PATH");
      return cl;
    }
    // These drivers write one layer per file: the output is a directory.
    for (const char* ext : {".shp", ".fgb"}) {
      std::string driver = ogrDriverOf(format), name = output;
      for (char& c : name) c = (char)tolower((unsigned char)c);
      bool oneLayerDriver =
          driver == "ESRI Shapefile" || driver == "FlatGeobuf";
      if (oneLayerDriver && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ext) == 0) {
        cl.action = CommandAction::ERROR;
        cl.error = errorLine("--format=" + format +
                             " writes a directory of layers: give -o a name "
                             "without " +
                             ext);
        return cl;
      }
    }
    // A driver this build has but that cannot write is a wrong command
    // line; a build without GIS formats says so when the run starts.
    std::string problem =
        ogrAvailable() ? ogrDriverProblem(ogrDriverOf(format)) : "";
    if (!problem.empty()) {
      cl.action = CommandAction::ERROR;
      cl.error = errorLine("--format=" + format + ": " + problem);
      return cl;
    }
  }
  if (nearOpt->count() > 0) {
    const char* reason = parseNearDistance(near.c_str(), &check.nearDistance);
    if (reason != nullptr) {
      cl.action = CommandAction::ERROR;
      cl.error = errorLine("--near=" + near + ": " + reason);
      return cl;
    }
  }

  // Near misses are looked for only within a near distance: asking for
  // them alone without one would report nothing and say nothing.
  const KindSet nearKinds =
      kindBit(RecordKind::UNDERSHOOT) | kindBit(RecordKind::OVERSHOOT);
  if (onlyOpt->count() > 0 && (check.kinds & nearKinds) != 0 &&
      check.nearDistance == 0) {
    cl.action = CommandAction::ERROR;
    cl.error = errorLine("--only=" + only +
                         ": undershoots and overshoots are looked for only "
                         "with --near=D");
    return cl;
  }

  size_t numInputs = files.size() + (demo ? 1 : 0);
  if (numInputs != 1) {
    cl.action = CommandAction::USAGE;
    cl.usageStatus = numInputs == 0 ? 0 : 2;
    return cl;
  }
  cl.action = CommandAction::RUN;
  check.inputName = demo ? DEMO_FILE : files[0];
  check.formatName = format;
  check.outputName = output;
  check.quiet = quiet;
  check.overwrite = overwrite;
  check.input = input == "text"  ? InputRequest::TEXT
                : input == "ogr" ? InputRequest::OGR
                                 : InputRequest::AUTO;
  check.layers = layers;
  check.where = where;
  check.grid = grid;
  check.progress = progress ? ProgressMode::ALWAYS : ProgressMode::AUTO;
  cl.exitCode = exitCode;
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
  // The kinds as the table names them: the four of every run, then the two
  // near misses.
  s << "\nKINDS: a comma-separated list of";
  for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
    const KindInfo& info = kindInfo((RecordKind)k);
    s << (k == 0                      ? " "
          : k == NUM_RECORD_KINDS - 1 ? " and "
          : info.nearMiss             ? ",\n"
                                      : ", ")
      << info.name;
  }
  s << " (the last two with --near).\n"
       "D: the near distance in input units, an integer from 1 to "
    << MAX_NEAR_DISTANCE
    << ".\n"
       "Options end at '--'; a file whose name starts with '-' comes after "
       "it.\n"
       "Exit status: 0 done, 1 input or output failed, 2 wrong command line,\n"
       "3 records reported with --exit-code.\n";
  return s.str();
}

std::string versionText() {
  return std::string("crosslint ") + CROSSLINT_VERSION + " (Tarvo " +
         TARVO_VERSION + ")";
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

}  // namespace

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
       ".PP\n\\fIKINDS\\fR is a comma-separated list of crossing, "
       "coalescence, duplicity, free\\-end,\nundershoot and overshoot (the "
       "last two with \\fB\\-\\-near\\fR).\n"
       ".PP\n\\fID\\fR, the near distance, is an integer in input units "
       "from 1 to "
    << MAX_NEAR_DISTANCE
    << ".\nWith it every free end is examined for the nearest segment it "
       "stops short of\n(an undershoot) and the crossing it runs just past "
       "(an overshoot).\n"
       ".SH OPTIONS\n";
  for (const OptionSpec& o : OPTIONS) {
    s << ".TP\n.B " << roff(displayNames(o)) << "\n" << roff(o.help) << "\n";
  }
  s << ".SH EXIT STATUS\n"
       ".TP\n.B 0\nThe check completed (or the usage text without a file).\n"
       ".TP\n.B 1\nThe input could not be read or the output could not be "
       "written.\n"
       ".TP\n.B 2\nA wrong command line.\n"
       ".TP\n.B 3\nWith \\fB\\-\\-exit\\-code\\fR: at least one record was "
       "reported.\n";
  return s.str();
}
