#pragma once

// Where a redirect leads, and whether the keys may follow it there.

#include <string>

namespace billing {

// The statuses whose Location the transfer follows (with the same method, as every one of them is
// a GET here). 300 and 304 are not among them: a 300 only offers choices, and a 304 answers a
// conditional request, which this program never makes.
bool is_followed_redirect(long status);

// Where a redirect from the address `from` to `location` (absolute, or relative to `from`) leads.
struct RedirectTarget {
    enum Kind {
        Unusable,   // no address can be made of it
        Elsewhere,  // another scheme, host or port, or a name and password of its own: the keys stay
        SameOrigin, // the same service: followed, with the keys
    };
    Kind kind = Unusable;
    std::string url; // for SameOrigin: the address to ask, without a fragment
};

RedirectTarget redirect_target(const std::string& from, const std::string& location);

} // namespace billing
