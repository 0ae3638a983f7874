/*
 * Holds the constant table from which kindInfo answers each lookup by position, without a search.
 */
#include "model/Kinds.h"

namespace {

// The lookup does not consult the kind field, so a row out of place would still compile and give
// one kind the name and flags of another. A new kind needs its row at the index of its enumerator.
const KindInfo KINDS[NUM_RECORD_KINDS] = {
    {RecordKind::CROSSING, "crossing", "crossings", true, false, false,
     "two segments cross inside one of them"},
    {RecordKind::COALESCENCE, "coalescence", "coalescences", true, false, false,
     "two collinear segments share a stretch"},
    {RecordKind::DUPLICITY, "duplicity", "duplicities", true, false, false,
     "two segments with the same ends"},
    {RecordKind::FREE_END, "free-end", "free_ends", false, false, false,
     "an end that no other segment meets"},
    {RecordKind::UNDERSHOOT, "undershoot", "undershoots", true, true, false,
     "a free end a little short of another segment"},
    {RecordKind::OVERSHOOT, "overshoot", "overshoots", true, true, false,
     "a free end a little past a crossing"},
    {RecordKind::DANGLE, "dangle", "dangles", false, false, true,
     "a free end, with the length of the chain behind it"},
    {RecordKind::PSEUDO_NODE, "pseudo-node", "pseudo_nodes", true, false, true,
     "two features meeting end to end, nothing else there"},
};

}  // namespace

// FREE_END, with value 3, gives the fourth row; k must be one of the enumerators.
const KindInfo& kindInfo(RecordKind k) { return KINDS[(int)k]; }
