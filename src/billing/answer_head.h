#pragma once

// The head of an answer as libcurl read it (its status, and its fields, repeated ones counted), and
// what the transfer does once it has ended: wait for the next head, refuse the keys' answer, follow
// a redirect, give up, or take the body. Only a length and the codings are read by hand, and only
// the codings asked for (gzip, deflate, chunks) are taken, whichever libcurl it is.

#include "text/failure_text.h"

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace billing {

// What a head said, as the decision needs it; the tests give one of their own.
class HeadFields {
public:
    virtual long status() const = 0;
    // Every value of the field `name` in the head, in the order they came; empty when it has none.
    virtual std::vector<std::string> values(const char* name) const = 0;

protected:
    ~HeadFields() = default;
};

// The head libcurl has just read for `easy`: usable from inside its header callback, where each
// field is stored before the callback sees its line.
class CurlHeadFields final : public HeadFields {
public:
    explicit CurlHeadFields(CURL* easy) : easy_(easy) {}
    long status() const override;
    std::vector<std::string> values(const char* name) const override;

private:
    CURL* easy_;
};

// A status that refuses the keys: nothing more of that answer is wanted, however large it is.
inline bool refuses_the_keys(long status)
{
    return status >= 400;
}

struct HeadVerdict {
    enum Kind {
        Interim, // a 1xx: the real answer's head follows
        Refused, // the keys were refused (status 400 or above)
        Follow,  // a redirect to `location`, whose body is not read
        GiveUp,  // `failure`: the head alone makes the answer unusable
        Body,    // the body follows, and is read
    };
    Kind kind = Body;
    long status = 0;
    std::string location; // Follow, and Body: the Location the head named, if any
    Failure failure = Failure::Other;
    std::string coding; // GiveUp with UnaskedCoding: the coding, as the head named it
    // Body: the number of bytes the body will deliver, when the head says it (a length, and no
    // coding that changes the bytes).
    std::optional<std::uint64_t> length;
};

// What the head `head` that has just ended means; a length past `max_answer_size` gives up.
HeadVerdict read_head(const HeadFields& head, std::uint64_t max_answer_size);

// Why an answer with `status` (below 400, its body read) brings no usage list when its body is
// none: a redirect that was not followed, or a 304; nothing for any other status.
std::optional<FailureFacts> unusable_status(long status, bool has_location);

// A Content-Length value as a count of bytes: one whole number, digits only, that fits in 64 bits.
std::optional<std::uint64_t> content_length_of(std::string_view value);

// The codings a Content-Encoding or Transfer-Encoding value names, in order, as they were written;
// "identity", which changes nothing, left out.
std::vector<std::string_view> codings_of(std::string_view value);
// Whether this program takes `coding`: gzip or deflate as a content coding (what it asks for),
// chunked as a transfer coding.
bool is_taken_coding(std::string_view coding, bool transfer);

} // namespace billing
