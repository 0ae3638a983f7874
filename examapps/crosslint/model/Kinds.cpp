#include "model/Kinds.h"

namespace {

const KindInfo KINDS[NUM_RECORD_KINDS] = {
    {RecordKind::CROSSING, "crossing", "crossings", true, false,
     "two segments cross inside one of them"},
    {RecordKind::COALESCENCE, "coalescence", "coalescences", true, false,
     "two collinear segments share a stretch"},
    {RecordKind::DUPLICITY, "duplicity", "duplicities", false, false,
     "two segments with the same ends"},
    {RecordKind::FREE_END, "free-end", "free_ends", false, false,
     "an end that no other segment meets"},
    {RecordKind::UNDERSHOOT, "undershoot", "undershoots", true, true,
     "a free end a little short of another segment"},
    {RecordKind::OVERSHOOT, "overshoot", "overshoots", true, true,
     "a free end a little past a crossing"},
};

}  // namespace

const KindInfo& kindInfo(RecordKind k) { return KINDS[(int)k]; }
