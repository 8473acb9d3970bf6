#pragma once

// Why an answer is not JSON, as a failure a person can act on. The push parser's own error codes
// are terse and most faults share one ("syntax error"), so the failure comes from the code, where
// the parser was (in a string, a number, a word or between values) and the bytes around the fault.

#include "text/failure_text.h"

#include <boost/json/error.hpp>

#include <cstddef>

namespace billing {

struct JsonFault {
    boost::json::error_code code;
    // Where the parser stopped: the byte of the answer the fault is at (its end, for an answer that
    // ends too soon).
    std::size_t offset = 0;
    // The byte there, or -1 past the end of the answer; and the next three, -1 where unknown (to
    // judge a UTF-8 sequence).
    int byte[4] = {-1, -1, -1, -1};
    // The last byte before it that is not a blank, or 0 when there is none.
    char before = 0;
    // The innermost open container, '[' or '{', or 0 at the top.
    char container = 0;
    // The last thing read was a member name.
    bool after_name = false;
    // The answer held no byte other than blanks.
    bool nothing = false;
};

// The failure, with the offset and the byte its sentence names: "The billing service's answer is
// not valid JSON: a number is malformed at byte 1,234,567."
FailureFacts json_failure(const JsonFault& fault);

} // namespace billing
