// Relayed cursor moves the network worker need not apply: a "mouse.move" on
// the "control" relay that a newer one of the same session, for the same
// picture, already received on the connection takes over. Only the cursor's
// position is at stake (a move sets it, nothing else), so applying the newer
// alone leaves the desktop where applying both would; when the operator's
// moves come faster than the customer's PC can set the cursor, the link
// keeps up with the newest instead of falling behind.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "foundation/json.h"

namespace qor::host {

// Who applies the session's input decides which moves are moves.
enum class MoveInjection {
    // On this desktop: the control dispatcher reads a move's position and
    // picture, and ignores every other member except those that route a
    // payload to the chat or the operator's close ("chat211",
    // "supportClose211", whatever the kind).
    local,
    // Through the administrator-prompt broker, which refuses a move with any
    // member besides its position (integers in -65535..65535) and picture.
    broker,
};

// A relayed "mouse.move" that the control dispatcher will apply as a move
// and nothing else: only such a move may give way to a newer one, and only
// such a one may take over from an older.
bool is_applied_as_move(const Json& message, MoveInjection injection) noexcept;

// True when `older` is applied as a move and `newer` is too, for the same
// session and picture (the same capture token and expected desktop).
bool move_superseded_by(const Json& older, const Json& newer, MoveInjection injection) noexcept;

// A relayed "mouse.move" that nothing routes elsewhere. Such moves of one
// session, received one after the other, form a run, in which only a move's
// picture decides what the gate does with it.
bool starts_move_run(const Json& line) noexcept;
// `line` starts a run and is of the session of `first`, which starts one.
bool continues_move_run(const Json& first, const Json& line) noexcept;

// True when run[i] gives way: the next move of the run that carries its
// capture token supersedes it. The moves of other pictures between the two
// are refused by the gate, silently and before anything else, whenever
// run[i]'s picture is the running one (and run[i] is refused otherwise), so
// leaving run[i] out changes nothing.
bool superseded_in_run(const std::vector<Json>& run, std::size_t i, MoveInjection injection) noexcept;

// Hands `first`, then the lines already waiting behind it that continue its
// run of moves (`waiting()` says a line is waiting, `receive(Json&)` reads
// it, false when that fails), to `handle(Json&)` in the order received,
// leaving out every move that gives way within its run; the line that ends a
// run is handled, or starts a run, the same way. Returns false when a read
// failed; every line read before it was handled. A run holds no more than
// the lines already waiting: what one read of the connection brought.
template <class Waiting, class Receive, class Handle>
bool handle_unless_superseded(Json first, MoveInjection injection, Waiting&& waiting, Receive&& receive,
                              Handle&& handle) {
    Json line = std::move(first);
    std::vector<Json> run;
    for (;;) {
        if (!starts_move_run(line) || !waiting()) {
            handle(line);
            return true;
        }
        run.clear();
        run.push_back(std::move(line));
        bool received = true;
        bool ended = false;
        while (waiting()) {
            Json next;
            if (!receive(next)) {
                received = false;
                break;
            }
            if (!continues_move_run(run.front(), next)) {
                line = std::move(next);
                ended = true;
                break;
            }
            run.push_back(std::move(next));
        }
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (!superseded_in_run(run, i, injection)) handle(run[i]);
        }
        if (!received) return false;
        if (!ended) return true;
    }
}

}  // namespace qor::host
