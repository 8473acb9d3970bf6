#pragma once

#include "text/failure_text.h"
#include "usage/usage_records.h"

#include <string>

namespace billing {

// Thrown by a parse that was asked to stop before it ended.
struct ParseStopped : FailureError {
    ParseStopped() : FailureError({.failure = Failure::CheckStopped}) {}
};

// The billing service's answer read as a usage list: checked to be one JSON text, and the
// elements of its top-level array read as usage records up to the first that is not one (see
// usage_records.h). Nothing a scan can see is lost, and the answer's text is not kept.
class UsageList : public UsageRecords {
public:
    // Checks that `body` is one complete JSON text and reads it. Throws FailureError with the first
    // fault and its byte offset, and std::bad_alloc when there is not enough memory to read it.
    static UsageList parse(std::string body);

private:
    friend class AnswerReader;
    UsageList() = default;
};

} // namespace billing
