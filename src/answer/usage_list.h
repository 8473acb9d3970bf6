#pragma once

#include "usage/usage_records.h"

#include <exception>
#include <string>

// Thrown by a parse that was asked to stop before it ended.
struct ParseStopped : std::exception {
    const char* what() const noexcept override { return "The check of the answer was stopped."; }
};

// The billing service's answer read as a usage list: checked to be one JSON text, and the
// elements of its top-level array read as usage records up to the first that is not one (see
// usage_records.h). Nothing a scan can see is lost, and the answer's text is not kept.
class UsageList : public UsageRecords {
public:
    // Checks that `body` is one complete JSON text and reads it. Throws std::runtime_error with a
    // description of the first fault and its byte offset, and std::bad_alloc when there is not
    // enough memory to read it.
    static UsageList parse(std::string body);

private:
    friend class AnswerReader;
    UsageList() = default;
};
