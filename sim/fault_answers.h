#pragma once

// How the service answers GET "/utilization/bucket/": the account's list, 403, or the fault it
// was told to play. A new fault is a Kind in billing_sim.h and a case in answer_usage().

#include "billing_sim.h"
#include "httplib_tls.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace billing_sim::detail {

// The service's side of an answer while it is sent, which may be long after answer_usage()
// returned: the service outlives every answer.
class AnswerHost {
public:
    virtual bool is_stopping() const = 0;
    // Waits until `until`; false when the answer should end instead: the service is stopping or
    // the client on `fd` has hung up.
    virtual bool hold(std::chrono::steady_clock::time_point until, int fd) = 0;
    // A paced answer ended before its last byte; not counted when the service is stopping.
    virtual void count_cut_short() = 0;

protected:
    ~AnswerHost() = default;
};

// The account the request's Authorization names; `list` is null when it names none.
struct Account {
    std::shared_ptr<const std::string> list;
    std::uint64_t bytes_per_second = 0;
};

void answer_usage(const httplib::Request& req, httplib::Response& res, const Fault& fault, Account account,
                  AnswerHost& host);

// Whether the client on `fd` has hung up, without reading from it; false for no socket (-1).
bool peer_hung_up(int fd);

} // namespace billing_sim::detail
