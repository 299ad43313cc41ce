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

// True when `line`, received after the move `held`, is a relayed move of the
// same session that carries another capture token and nothing that routes it
// elsewhere. The gate refuses it, silently and before anything else, while
// `held`'s picture is the running one (and refuses `held` otherwise), so
// `held` may still give way to a move after it.
bool passes_over_move(const Json& held, const Json& line) noexcept;

// Moves of other pictures that may stand between a move and the newer one
// that takes over from it: a flood that mixes up to this many refused moves
// between two of the running picture's still has only its newest applied,
// and a held move waits behind at most this many lines.
inline constexpr std::size_t kMaxPassedOverMoves = 8;

// Hands `first`, then every line already waiting behind it (`waiting()` says
// one is, `receive(Json&)` reads it, false when that fails), to
// `handle(Json&)` in the order received, leaving out each move that a later
// waiting line supersedes with only moves passing over it in between.
// Returns false when a read failed; every line read before it was handled.
template <class Waiting, class Receive, class Handle>
bool handle_unless_superseded(Json first, MoveInjection injection, Waiting&& waiting, Receive&& receive,
                              Handle&& handle) {
    Json held = std::move(first);
    std::vector<Json> passed;
    const auto release = [&](Json& line) {
        handle(line);
        for (Json& p : passed) handle(p);
        passed.clear();
    };
    while (is_applied_as_move(held, injection) && waiting()) {
        Json next;
        if (!receive(next)) {
            release(held);
            return false;
        }
        if (move_superseded_by(held, next, injection)) {
            for (Json& p : passed) handle(p);
            passed.clear();
            held = std::move(next);
        } else if (passed.size() < kMaxPassedOverMoves && passes_over_move(held, next) && waiting()) {
            passed.push_back(std::move(next));
        } else {
            release(held);
            held = std::move(next);
        }
    }
    release(held);
    return true;
}

}  // namespace qor::host
