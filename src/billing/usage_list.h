#pragma once

#include "usage/usage_records.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>

namespace billing::json {
struct HeldText;
class WindowedWalk;
} // namespace billing::json

// Thrown by a parse that was asked to stop before it ended.
struct ParseStopped : std::exception {
    const char* what() const noexcept override { return "The check of the answer was stopped."; }
};

// The billing service's answer read as a usage list: checked once to be one JSON text, and the
// elements of its top-level array read as usage records up to the first that is not one (see
// usage_records.h). Nothing a scan can see is lost, and the answer's text is not kept.
class UsageList : public UsageRecords {
public:
    // Bytes the parser may read past the end of the JSON text.
    static constexpr std::size_t padding = 64;

    // Checks that `body` is one complete JSON text and reads it. Throws std::runtime_error with
    // the parser's description of the first fault (and its byte offset where known), and
    // std::bad_alloc when there is not enough memory to read it.
    static UsageList parse(std::string body);

private:
    friend class AnswerReader;
    UsageList() = default;

    // Ends `walk` over the answer, and makes the list or throws what parse() throws (and
    // ParseStopped once `stop` is set).
    static UsageList finish_parse(billing::json::WindowedWalk& walk, const billing::json::HeldText& text,
                                  const std::atomic<bool>* stop);
};
