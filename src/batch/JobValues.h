// The job's typed numbers as the engine reads them: every text goes through
// the tolerant whole-number reader, so "abc" and "" read as 0 and "-5" as -5.
#pragma once

#include <cstdint>
#include <string_view>

#include "Cp1254.h"
#include "Job.h"
#include "NumberText.h"

namespace fb {

// A UTF-8 text read as the code-page-1254 text it stands for.
inline std::int64_t readInteger(std::string_view utf8) {
    return TextToInteger(utf8ToCp1254Lossy(utf8));
}

inline std::int64_t jobWidth(const Job& job) {
    return readInteger(job.widthText);
}
inline std::int64_t jobHeight(const Job& job) {
    return readInteger(job.heightText);
}
inline std::int64_t jobSizeLimit(const Job& job) {
    return readInteger(job.sizeLimitText);
}

}  // namespace fb
