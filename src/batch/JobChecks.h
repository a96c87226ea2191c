// The checks and questions a job passes before it runs, in their fixed order.
// The first stop or the first No ends the checks with nothing changed.
#pragma once

#include "Job.h"
#include "Prompter.h"

namespace fb {

enum class CheckOutcome {
    Proceed,   // every check passed and every question was answered Yes
    Stopped,   // a check failed and its stop message was shown
    Declined,  // a question was answered No
};

[[nodiscard]] CheckOutcome checkJob(const Job& job, Prompter& prompter);

}  // namespace fb
