#include "direct/usable_candidate.h"

#include "foundation/signal_codecs.h"

namespace qor::direct {

bool is_usable_candidate(const rtc::Candidate& candidate) noexcept {
    try {
        using Type = rtc::Candidate::Type;
        if (!qor::is_valid_ice_candidate(candidate.candidate())) return false;
        if (candidate.transportType() != rtc::Candidate::TransportType::Udp) return false;
        const Type type = candidate.type();
        if (type != Type::Host && type != Type::ServerReflexive && type != Type::PeerReflexive) return false;
        if (candidate.mid() != "0") return false;
        rtc::Candidate numeric = candidate;  // resolving must not change the caller's copy
        return numeric.resolve(rtc::Candidate::ResolveMode::Simple);
    } catch (...) {
        return false;
    }
}

}  // namespace qor::direct
