// Answers to the operator's offers (the file.cancel of an offer the engine
// turns away) that the route did not take when they were made. The paced
// relay queue holds only 16 messages, so a burst of offers would leave the
// later ones without an answer until the operator's own time-out; here they
// wait in order and go again on the next pump step. The list is bounded, so
// a flood of offers cannot grow it: a full list drops the new answer, and
// that offer ends by the operator's time-out.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "foundation/json.h"

namespace qor::direct::files {

class WaitingAnswers {
public:
    // As many as the inbound file messages the host lets wait for its UI
    // thread at once, so that one full burst of offers is answered.
    static constexpr std::size_t capacity = 64;

    struct Answer {
        qor::Json message;
        bool direct = false;  // the route the offer came on
    };
    using Send = std::function<bool(const qor::Json& message, bool direct)>;

    // False, keeping nothing, when the list is full.
    bool keep(Answer answer);
    // Hands the answers to `send`, oldest first, until it refuses one,
    // which waits on.
    void send_waiting(const Send& send);
    // The route the offers came on ended: its answers are dropped.
    void drop_route(bool direct);
    // The session ended or lost its route.
    void drop_all() { answers_.clear(); }
    bool empty() const { return answers_.empty(); }
    std::size_t size() const { return answers_.size(); }

private:
    std::deque<Answer> answers_;
};

}  // namespace qor::direct::files
