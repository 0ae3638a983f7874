/*
 * Turns a list of rules into tagged records, and reads such lists from JSON. The whole list is
 * validated first; then the rules run one at a time, in the order given, and each one's ordered
 * records are appended to the output. Crossing and overlap rules filter the records the run
 * already has. Near-distance and vertex rules work on a layer set: the run itself when the set
 * names every layer read, else a separate analysis of those layers' segments, kept for later rules
 * on the same set. Whichever set finds a record, it leaves here pointing at the run's segments.
 */
#include "engine/RuleSet.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "analysis/IncidenceAnalysis.h"
#include "analysis/NearMiss.h"
#include "analysis/SegPredicates.h"
#include "analysis/VertexPass.h"
#include "engine/OptionChecks.h"
#include "model/Utf8.h"

namespace {

// The records of a set of layers: the run's own when the set holds every
// layer read, else those of an analysis of the set's segments alone, whose
// segments map back to the run's.
struct LayerSetRun {
  // Without duplicates too; this is the key by which layerSet finds a set again.
  std::vector<int32_t> layers;         // sorted layer indices
  SegRtSet* segs = nullptr;            // the run's set, or own
  SingularityList* records = nullptr;  // its records
  // Null when the set is the whole run. The methods below test this to decide whether a segment
  // must be mapped, so it must stay null in that case.
  std::unique_ptr<SegRtSet> ownSegs;   // the set's segments alone
  std::unique_ptr<IncidenceAnalysis> analysis;
  // Owned here because ownSegs keeps a bare pointer to it in its run field.
  std::unique_ptr<RunContext> quiet;  // the analysis's run: no lines
  std::vector<Seg*> runSegs;          // by own position: the run's segment
  std::vector<int32_t> layerOfOwn;    // by own position: its layer
  std::vector<SegFeature> features;   // by position; made when needed
  std::vector<Seg*> segAt;            // by position, for the run's set

  // The run's segment of a segment of this set.
  const Seg* mapped(const Seg* s) const {
    // The run's own segments need no mapping, and null stays null.
    if (ownSegs == nullptr || s == nullptr) return s;
    // Works because layerSet adds to ownSegs and runSegs in step, so one position serves both.
    return runSegs[(size_t)listPosition(const_cast<Seg*>(s))];
  }
  // The layer of a segment of this set.
  int32_t layerOf(const Seg* s, const SegSources* sources) const;
};

// One pass over a rule list, for a single call of apply: apply fills layerNames, which the other
// methods index, and with segment text a second call would add the name again. The sets are held
// by pointer so that a LayerSetRun handed out by layerSet stays where it is while the vector
// grows.
class RuleApplier {
 public:
  explicit RuleApplier(const RuleInput& in) : in(in) {}
  int apply(SingularityList& out, std::string& problem);

 private:
  const RuleInput& in;
  std::vector<std::string> layerNames;  // the layers read
  // Holds -1 for a segment that no source run covers.
  std::vector<int32_t> layerOfRun;      // by run position; made when needed
  std::vector<std::unique_ptr<LayerSetRun>> sets;

  // The source of a segment of the run; for segment text, layer 0 and the
  // segment's own place as its fid, one feature a line.
  SegSource sourceOf(const Seg* s) const;
  // The indices of a rule's layers; false with problem set when one is
  // not read.
  bool layerIndices(const Rule& r, std::vector<int32_t>& idx,
                    std::string& problem) const;
  // The records of the layer set, analysed on first use.
  int layerSet(std::vector<int32_t> layers, LayerSetRun** run);
  int pairRecords(const Rule& r, const std::vector<int32_t>& idx,
                  SingularityList& list);
  int nearRecords(const Rule& r, const std::vector<int32_t>& idx,
                  SingularityList& list);
  int vertexRecords(const Rule& r, const std::vector<int32_t>& idx,
                    SingularityList& list);
  // The feature of every segment of a set, by its position there.
  void makeFeatures(LayerSetRun& set);
};

// The decimal of a rule's parameter as the fraction num/den of source
// units; false when it is none.
bool parameterValue(const Rule& r, uint64_t* num, uint64_t* den) {
  GridStep value;
  // The grid step's parser gives an exact fraction, so 0.1 is one tenth and not the nearest
  // double.
  if (!value.parse(r.parameter)) return false;
  *num = value.num;
  *den = value.den;
  return true;
}

// Appends a copy of s tagged with rule; the segments of a record of set
// become the run's, those of a record without one are the run's already.
int appendTagged(SingularityList& list, const Singularity& s, short rule,
                 const LayerSetRun* set = nullptr) {
  if (list.appendNew() != 0) return -1;
  Singularity& t = list.tail->memb;
  t = s;
  t.rule = rule;
  if (set != nullptr) {
    t.first = set->mapped(s.first);
    t.setSecond(set->mapped(s.second()));
  }
  return 0;
}

}  // namespace

// A set of its own noted each layer as it was filled; the whole run asks the sources. Segment text
// is all layer 0. An unknown source gives -1, which equals no rule's layer index, so such a
// segment matches no rule.
int32_t LayerSetRun::layerOf(const Seg* s, const SegSources* sources) const {
  if (ownSegs != nullptr)
    return layerOfOwn[(size_t)listPosition(const_cast<Seg*>(s))];
  if (sources == nullptr) return 0;
  SegSource src;
  return sources->find(listPosition(const_cast<Seg*>(s)), src) ? src.layerIdx
                                                               : -1;
}

SegSource RuleApplier::sourceOf(const Seg* s) const {
  SegSource src;
  int64_t pos = listPosition(const_cast<Seg*>(s));
  if (in.sources == nullptr) {
    src.layerIdx = 0;
    src.fid = pos;
  } else if (!in.sources->find(pos, src)) {
    // Reset, so that nothing a failed find may have written is taken for a source.
    src = SegSource();
  }
  return src;
}

// The indices keep the rule's order and repeats, since the callers tell the first layer from the
// second by place.
bool RuleApplier::layerIndices(const Rule& r, std::vector<int32_t>& idx,
                               std::string& problem) const {
  idx.clear();
  for (const std::string& name : r.layers) {
    auto it = std::find(layerNames.begin(), layerNames.end(), name);
    if (it == layerNames.end()) {
      std::string names;
      for (const std::string& n : layerNames)
        names += (names.empty() ? "" : ", ") + n;
      problem = "rule " + r.name() + ": no layer " + name + " was read" +
                (names.empty() ? std::string() : " (layers: " + names + ")");
      return false;
    }
    idx.push_back((int32_t)(it - layerNames.begin()));
  }
  return true;
}

// Takes the layers by value because it sorts them: {2, 0} and {0, 2, 2} both become {0, 2} and
// share one analysis. The caller's own list keeps its order.
int RuleApplier::layerSet(std::vector<int32_t> layers, LayerSetRun** run) {
  std::sort(layers.begin(), layers.end());
  layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
  for (const std::unique_ptr<LayerSetRun>& s : sets)
    if (s->layers == layers) {
      *run = s.get();
      return SUCCESS;
    }
  // The set is listed before its analysis has succeeded. After a failure it stays here with segs
  // still null, so the caller must give up, as apply does on the first status that is not SUCCESS.
  sets.emplace_back(new LayerSetRun);
  LayerSetRun& set = *sets.back();
  *run = &set;
  set.layers = layers;
  // The indices are distinct and valid, so equal sizes mean every layer. Segment text has a single
  // layer and ends here for any rule that names one, which is why in.sources is used below without
  // a null test.
  if (layers.size() == layerNames.size()) {
    set.segs = in.segs;
    set.records = in.records;
    return SUCCESS;
  }
  // The layer of every segment of the run, from the runs of its sources.
  if (layerOfRun.empty()) {
    // Built once, for the first set that is only a part of the run, and shared by later ones.
    layerOfRun.assign((size_t)in.segs->numMembs, -1);
    in.sources->forEachRun([&](int64_t first, int64_t count,
                               const SegSource& src) {
      for (int64_t i = first; i < first + count && i < in.segs->numMembs; ++i)
        layerOfRun[(size_t)i] = src.layerIdx;
    });
  }
  std::vector<bool> wanted(layerNames.size(), false);
  for (int32_t l : layers) wanted[(size_t)l] = true;
  set.ownSegs.reset(new SegRtSet);
  SegRtSet& own = *set.ownSegs;
  // Counts skipped segments as well, to stay in step with layerOfRun.
  int64_t pos = 0;
  for (SegList::Chunk* c = in.segs->first; c != nullptr; c = c->next)
    for (int i = 0; i < c->numMembs; ++i, ++pos) {
      int32_t l = layerOfRun[(size_t)pos];
      if (l < 0 || !wanted[(size_t)l]) continue;
      if (own.add(c->membs[i]) != 0) return ANALYSIS_NO_MEMORY;
      // These two grow only after add has succeeded, so entry n describes the nth segment of the
      // set. The pointers lead into the run's list, which must not change while the set is in use.
      set.runSegs.push_back(&c->membs[i]);
      set.layerOfOwn.push_back(l);
    }
  set.quiet.reset(new RunContext(nullptr, in.context->problems));
  // The caller's progress callback is handed on, so that a run can also be stopped during this
  // inner analysis.
  set.quiet->progress = in.context->progress;
  set.quiet->progressData = in.context->progressData;
  own.run = set.quiet.get();
  own.packed = in.segs->packed;
  own.numThreads = in.numThreads;
  int status = own.buildFromList();
  // STOPPED is passed on as it is; every other failure of the build is reported as lack of memory.
  if (status != SUCCESS)
    return status == STOPPED ? STOPPED : ANALYSIS_NO_MEMORY;
  set.analysis.reset(new IncidenceAnalysis(own));
  set.analysis->numThreads = in.numThreads;
  double seconds = 0;
  status = set.analysis->analyse(&seconds);
  if (status != SUCCESS) return status;
  set.segs = &own;
  // Points into the analysis, which the set therefore keeps.
  set.records = &set.analysis->singularities;
  return SUCCESS;
}

// Finds nothing new: it walks the run's records and keeps those whose kind and pair of sources fit
// the rule, so no layer set is needed.
int RuleApplier::pairRecords(const Rule& r, const std::vector<int32_t>& idx,
                             SingularityList& list) {
  const RuleCheckInfo& c = r.info();
  // The index is the distance from the start of the vector, so r must be the element of in.rules
  // itself and never a copy.
  const short ruleIdx = (short)(&r - in.rules->data());
  // A rule with one layer is about that layer against itself.
  const int32_t a = idx[0], b = idx.size() > 1 ? idx[1] : idx[0];
  for (LkList<Singularity>::Node* n = in.records->head; n != nullptr;
       n = n->next) {
    const Singularity& s = n->memb;
    // kinds has one bit for each record kind: a kind numbered 3 is tested with 1 << 3 = 8.
    if ((c.kinds & (1u << (unsigned)s.kind)) == 0) continue;
    const SegSource f = sourceOf(s.first), g = sourceOf(s.second());
    // Always false for segment text, where each segment counts as a feature of its own; a rule on
    // one feature then keeps nothing.
    const bool same = in.sources != nullptr && f.sameFeature(g);
    bool wanted;
    // A rule on one feature looks at its first layer only. Otherwise the two layers may come in
    // either order: a record with layers 1 and 0 fits a rule on 0 and 1. With a equal to b, both
    // segments must be in that layer.
    if (c.features == FeatureSide::SAME)
      wanted = same && f.layerIdx == a;
    else
      wanted = !same && ((f.layerIdx == a && g.layerIdx == b) ||
                         (f.layerIdx == b && g.layerIdx == a));
    if (wanted && appendTagged(list, s, ruleIdx) != 0)
      return ANALYSIS_NO_MEMORY;
  }
  return SUCCESS;
}

// Gathers the free ends of the rule's first layer, lets findNearMisses turn them into undershoots
// or overshoots, and keeps those of the rule's kind whose second segment lies in the target layer.
int RuleApplier::nearRecords(const Rule& r, const std::vector<int32_t>& idx,
                             SingularityList& list) {
  const short ruleIdx = (short)(&r - in.rules->data());
  LayerSetRun* set = nullptr;
  int status = layerSet(idx, &set);
  if (status != SUCCESS) return status;
  NearLimit distance;
  nearDistanceProblem(r.parameter.c_str(), &distance);  // checked before
  // The rule gives source units while the segments are in grid steps: 0.5 on a grid of 0.1 becomes
  // 5 steps.
  const NearLimit limit = in.grid != nullptr
                              ? distance.inSteps(in.grid->num, in.grid->den)
                              : distance;
  // The free ends of the rule's first layer, examined against every segment
  // of its layers.
  SingularityList ends;
  // The ends are copied to a list of their own because findNearMisses changes the records it is
  // given, and the set's records serve later rules too.
  for (LkList<Singularity>::Node* n = set->records->head; n != nullptr;
       n = n->next) {
    const Singularity& s = n->memb;
    if (s.kind != Singularity::FREE_END ||
        set->layerOf(s.first, in.sources) != idx[0])
      continue;
    if (ends.appendNew() != 0) return ANALYSIS_NO_MEMORY;
    ends.tail->memb = s;
  }
  if (findNearMisses(ends, set->segs->rtree, limit) != 0)
    return ANALYSIS_NO_MEMORY;
  const short kind = r.check == RuleCheck::NO_UNDERSHOOT
                         ? Singularity::UNDERSHOOT
                         : Singularity::OVERSHOOT;
  const int32_t target = idx.size() > 1 ? idx[1] : idx[0];
  for (LkList<Singularity>::Node* n = ends.head; n != nullptr; n = n->next) {
    const Singularity& s = n->memb;
    // The search covers all layers of the set, so with two layers a miss found against the first
    // layer itself is dropped here.
    if (s.kind != kind || set->layerOf(s.second(), in.sources) != target)
      continue;
    // The set is passed because both segments may belong to its own list and must become the
    // run's.
    if (appendTagged(list, s, ruleIdx, set) != 0) return ANALYSIS_NO_MEMORY;
  }
  return SUCCESS;
}

// Expands the source runs into one entry for each segment. Does nothing when an earlier rule has
// filled the set, or for segment text, which leaves features empty.
void RuleApplier::makeFeatures(LayerSetRun& set) {
  if (!set.features.empty() || in.sources == nullptr) return;
  std::vector<bool> wanted(layerNames.size(), false);
  for (int32_t l : set.layers) wanted[(size_t)l] = true;
  const bool all = set.ownSegs == nullptr;
  set.features.reserve((size_t)set.segs->numMembs);
  // The set's segments are the run's of its layers, in the run's order.
  in.sources->forEachRun([&](int64_t, int64_t count, const SegSource& src) {
    if (!all && !wanted[(size_t)src.layerIdx]) return;
    for (int64_t i = 0; i < count; ++i) {
      SegFeature f;
      f.layer = src.layerIdx;
      f.fid = src.fid;
      f.part = src.part;
      // A source run covers consecutive segments of one part: one that starts at vertex 4 with 3
      // segments gives 4, 5 and 6.
      f.vertex = (int32_t)(src.vertex + i);
      set.features.push_back(f);
    }
  });
}

// Runs a VertexPass over the layer set for dangles or for pseudo-nodes, never both, and turns what
// it finds, given as segment positions, into records.
int RuleApplier::vertexRecords(const Rule& r, const std::vector<int32_t>& idx,
                               SingularityList& list) {
  const short ruleIdx = (short)(&r - in.rules->data());
  LayerSetRun* set = nullptr;
  int status = layerSet(idx, &set);
  if (status != SUCCESS) return status;
  makeFeatures(*set);
  if (in.sources != nullptr &&
      set->features.size() != (size_t)set->segs->numMembs)
    return ANALYSIS_NO_MEMORY;  // never: every segment has its source
  VertexPass pass;
  const bool dangles = r.check == RuleCheck::NO_DANGLE;
  pass.findDangles = dangles;
  pass.findPseudoNodes = !dangles;
  pass.numThreads = in.numThreads;
  // Without a grid one step is one source unit, so the scale is 1/1.
  const uint64_t gridNum = in.grid != nullptr ? in.grid->num : 1;
  const uint64_t gridDen = in.grid != nullptr ? in.grid->den : 1;
  pass.lengthScale = ExactRational((UInt128)gridNum, (UInt128)gridDen);
  uint64_t num, den;
  // Without a parameter no least length is set.
  if (dangles && parameterValue(r, &num, &den)) {
    // The least length in grid steps: (num / den) / (gridNum / gridDen).
    pass.hasMinLength = true;
    // One factor is widened before each product, so two 64-bit values cannot overflow. A length of
    // 2.5 (5/2) on a grid of 0.5 (1/2) gives 5 * 2 over 2 * 1, which is 5 steps.
    pass.minLength =
        ExactRational((UInt128)num * gridDen, (UInt128)den * gridNum);
  }
  status = pass.run(*set->segs, *set->records,
                    set->features.empty() ? nullptr : set->features.data());
  if (status != SUCCESS) return status;
  // The segments by position, the run's own when the set is a part.
  auto segOf = [&](int64_t pos) -> const Seg* {
    if (set->ownSegs != nullptr) return set->runSegs[(size_t)pos];
    // The list is stored in chunks, so it is flattened once for direct access by position, and
    // kept for later rules.
    if (set->segAt.empty())
      for (SegList::Chunk* c = set->segs->first; c != nullptr; c = c->next)
        for (int i = 0; i < c->numMembs; ++i)
          set->segAt.push_back(&c->membs[i]);
    return set->segAt[(size_t)pos];
  };
  for (const Dangle& d : pass.dangles) {
    Singularity s;
    s.kind = Singularity::DANGLE;
    s.first = segOf(d.seg);  // its second is its first
    // Ends are signed, so the negative of one is the other end of the same segment. The dangling
    // end gets 0 and the far end 1.
    s.endFlags[endSlot(d.end)] = 0;
    s.endFlags[endSlot((short)-d.end)] = 1;
    s.setChainLength(d.length);
    // No set is passed: segOf has already given the run's segments, and mapping them again would
    // look up positions in the wrong list.
    if (appendTagged(list, s, ruleIdx) != 0) return ANALYSIS_NO_MEMORY;
  }
  for (const PseudoNode& p : pass.pseudoNodes) {
    Singularity s;
    s.kind = Singularity::PSEUDO_NODE;
    s.first = segOf(p.seg[0]);
    s.setSecond(segOf(p.seg[1]));
    // Here the flags do not stand for the two ends of one segment: flag 0 holds the end slot at
    // the node for the first segment, flag 1 that for the second.
    s.endFlags[0] = (short)endSlot(p.end[0]);
    s.endFlags[1] = (short)endSlot(p.end[1]);
    if (appendTagged(list, s, ruleIdx) != 0) return ANALYSIS_NO_MEMORY;
  }
  return SUCCESS;
}

// Checks the number of rules, their output layers and their layer names before any rule runs, so a
// wrong name in the last rule is told before time goes into an analysis. BAD_RULE comes with
// problem set.
int RuleApplier::apply(SingularityList& out, std::string& problem) {
  if (in.sources != nullptr)
    layerNames = in.sources->layerNames;
  else
    layerNames.push_back(SEGMENT_TEXT_LAYER);
  // A record keeps its rule's index in a short.
  if (in.rules->size() > (size_t)MAX_RULES) {
    problem = "at most " + std::to_string(MAX_RULES) + " rules, not " +
              std::to_string(in.rules->size());
    return BAD_RULE;
  }
  // Each rule has an output layer of its own: the first that another's
  // name takes is refused.
  std::map<std::string, size_t> byLayer;
  for (size_t i = 0; i < in.rules->size(); ++i) {
    const Rule& b = (*in.rules)[i];
    // emplace leaves an existing entry alone, so a refused rule finds the index of the earlier one
    // in placed.first.
    auto placed = byLayer.emplace(b.layerName(), i);
    if (placed.second) continue;
    const Rule& a = (*in.rules)[placed.first->second];
    // Layer names from a rules file may hold anything.
    problem = escapeControls(a.name() == b.name()
                                 ? "rule " + a.name() + " is given twice"
                                 : "rules " + a.name() + " and " + b.name() +
                                       " would report into one layer, " +
                                       a.layerName());
    return BAD_RULE;
  }
  std::vector<std::vector<int32_t>> indices(in.rules->size());
  for (size_t i = 0; i < in.rules->size(); ++i) {
    const Rule& r = (*in.rules)[i];
    if (!layerIndices(r, indices[i], problem)) {
      problem = escapeControls(problem);
      return BAD_RULE;
    }
    if (in.sources == nullptr && r.check == RuleCheck::NO_PSEUDO_NODE) {
      problem = "rule " + r.name() +
                ": segment text has one segment a feature, so no "
                "pseudo-node; read the network from a GIS source";
      return BAD_RULE;
    }
  }
  for (size_t i = 0; i < in.rules->size(); ++i) {
    const Rule& r = (*in.rules)[i];
    // A fresh list for each rule, so that ordering stays within the rule and the output keeps the
    // rules in their given order.
    SingularityList list;
    int status = SUCCESS;
    switch (r.check) {
      case RuleCheck::NO_CROSSING:
      case RuleCheck::NO_SELF_CROSSING:
      case RuleCheck::NO_OVERLAP:
      case RuleCheck::NO_SELF_OVERLAP:
        status = pairRecords(r, indices[i], list);
        break;
      case RuleCheck::NO_UNDERSHOOT:
      case RuleCheck::NO_OVERSHOOT:
        status = nearRecords(r, indices[i], list);
        break;
      case RuleCheck::NO_DANGLE:
      case RuleCheck::NO_PSEUDO_NODE:
        status = vertexRecords(r, indices[i], list);
        break;
    }
    // Records of earlier rules stay in out, so out is complete only on SUCCESS.
    if (status != SUCCESS) return status;
    list.orderForReport();
    for (LkList<Singularity>::Node* n = list.head; n != nullptr; n = n->next) {
      if (out.appendNew() != 0) return ANALYSIS_NO_MEMORY;
      out.tail->memb = n->memb;
    }
  }
  return SUCCESS;
}

// Containers here may throw, while the record lists report failure by a return value; both reach
// the caller as ANALYSIS_NO_MEMORY.
int applyRules(const RuleInput& in, SingularityList& out,
               std::string& problem) {
  try {
    RuleApplier applier(in);
    return applier.apply(out, problem);
  } catch (const std::bad_alloc&) {
    return ANALYSIS_NO_MEMORY;
  }
}

// An absent parameter is no problem here. A distance must also keep within the limits of a near
// distance, such as MAX_NEAR; any other parameter need only parse as a positive decimal.
std::string ruleParameterProblem(const Rule& rule) {
  if (rule.parameter.empty()) return "";
  if (rule.info().parameter == RuleParameter::DISTANCE) {
    NearLimit distance;
    const char* why = nearDistanceProblem(rule.parameter.c_str(), &distance);
    if (why == nullptr) return "";
    return escapeControls("rule " + rule.name() + ": " + why);
  }
  uint64_t num, den;
  if (parameterValue(rule, &num, &den)) return "";
  return escapeControls("rule " + rule.name() + ": \"" + rule.parameter +
                        "\" is not a positive decimal number of source units");
}

namespace {

// A parameter as the rules file gives it: a string as written, a number as
// the shortest decimal that reads back as it.
bool parameterText(const nlohmann::json& v, std::string& text) {
  if (v.is_string()) {
    text = v.get<std::string>();
    return true;
  }
  // The sign is not looked at here; a negative number becomes text like any other and is left to
  // the later checks.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    text = v.dump();
    return true;
  }
  if (v.is_number_float()) {
    char buf[64];
    // With no precision given, to_chars writes the shortest form that reads back the same,
    // whatever the locale: 0.1 stays "0.1". It adds no terminating zero, so the text ends at
    // r.ptr.
    std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v.get<double>());
    text.assign(buf, r.ptr);
    return true;
  }
  return false;
}

}  // namespace

bool readRulesFile(const std::string& path, std::vector<Rule>& rules,
                   std::string& problem) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problem = path + ": cannot open the rules file: " + strerror(errno);
    return false;
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  if (file.bad()) {
    problem = path + ": cannot read the rules file: " + strerror(errno);
    return false;
  }
  return readRulesText(text, path, rules, problem);
}

namespace {

// Appends each rule as soon as it passes, so after a failure rules still holds those before the
// bad one; a caller must go by the result.
bool parseRulesText(const std::string& text, const std::string& path,
                    std::vector<Rule>& rules, std::string& problem) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number beyond a double's range.
    std::string what = e.what();
    // The library's messages open with an identifier in brackets; only what follows "] " is shown,
    // or the whole text if there is none.
    size_t at = what.find("] ");
    if (at != std::string::npos) at += 2;
    problem = path + ": not a JSON rules file: " +
              (at != std::string::npos ? what.substr(at) : what);
    return false;
  }
  // The rules may be the top-level array or the "rules" member of an object, whose other members
  // are not looked at.
  const nlohmann::json* list = &doc;
  if (doc.is_object()) {
    auto it = doc.find("rules");
    if (it == doc.end()) {
      problem = path +
                ": a rules file is an array of rules or an object "
                "with \"rules\"";
      return false;
    }
    list = &*it;
  }
  if (!list->is_array()) {
    problem = path + ": \"rules\" must be an array";
    return false;
  }
  // Rules are counted from 1 in messages.
  size_t number = 0;
  for (const nlohmann::json& item : *list) {
    ++number;
    const std::string where = path + ": rule " + std::to_string(number);
    if (!item.is_object()) {
      problem = where + " is not an object";
      return false;
    }
    Rule rule;
    // A missing check, one that is not a string and an unknown name all end as a null info and
    // share one message.
    auto check = item.find("check");
    const RuleCheckInfo* info = check != item.end() && check->is_string()
                                    ? findRuleCheck(check->get<std::string>())
                                    : nullptr;
    if (info == nullptr) {
      problem = where + ": \"check\" must be one of " + ruleCheckNames();
      return false;
    }
    rule.check = info->check;
    auto layers = item.find("layers");
    if (layers == item.end() || !(layers->is_array() || layers->is_string())) {
      problem = where + ": \"layers\" must be a layer name or a list of them";
      return false;
    }
    // A single name may stand without a list: "roads" means the same as ["roads"].
    if (layers->is_string()) {
      rule.layers.push_back(layers->get<std::string>());
    } else {
      for (const nlohmann::json& l : *layers) {
        if (!l.is_string()) {
          problem = where + ": a layer name must be a string";
          return false;
        }
        rule.layers.push_back(l.get<std::string>());
      }
    }
    // Three spellings of one parameter, so "length" together with "distance" is refused. An empty
    // string leaves the parameter empty and so counts as not given.
    for (const char* key : {"parameter", "length", "distance"}) {
      auto p = item.find(key);
      if (p == item.end()) continue;
      if (!rule.parameter.empty() || !parameterText(*p, rule.parameter)) {
        problem = where + ": one parameter, a number or a decimal string";
        return false;
      }
    }
    // Refuses a misspelt member, which would otherwise be ignored and leave the rule running
    // without its parameter.
    for (auto it = item.begin(); it != item.end(); ++it) {
      static const char* const known[] = {"check", "layers", "parameter",
                                          "length", "distance"};
      if (std::find_if(std::begin(known), std::end(known), [&](const char* k) {
            return it.key() == k;
          }) == std::end(known)) {
        problem =
            where + ": unknown member \"" + escapeControls(it.key()) + "\"";
        return false;
      }
    }
    std::string why;
    // The parameter is examined only once checkRule has passed, and the assignment then puts its
    // reason into why.
    if (!checkRule(rule, why) || !(why = ruleParameterProblem(rule)).empty()) {
      problem = path + ": " + why;
      return false;
    }
    rules.push_back(rule);
  }
  return true;
}

}  // namespace

// The parser returns from many places, so its messages are escaped once, here.
bool readRulesText(const std::string& text, const std::string& path,
                   std::vector<Rule>& rules, std::string& problem) {
  bool ok = parseRulesText(text, path, rules, problem);
  // The file's names and the parser's quotes of it may hold anything.
  problem = escapeControls(problem);
  return ok;
}
