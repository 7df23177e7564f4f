// The times a load runs by, read once as it starts: the product's own, unless
// a test shortened one (toolkit/test_knobs.h).  A time that a test must be
// able to shorten belongs here, beside the others.
#pragma once

#include "update/table_claim.h"

namespace tn {

struct LoadTimings {
    ClaimTimes claim;

    static LoadTimings at_load_start();
};

}  // namespace tn
