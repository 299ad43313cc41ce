#include "portable/update_confirmation.h"

#include <utility>

UpdateConfirmation confirm_until_accepted(std::function<bool()> confirm, std::function<bool()> repin) {
    return [confirm = std::move(confirm), repin = std::move(repin), accepted = false]() mutable {
        if (!accepted) {
            if (!confirm()) return false;
            accepted = true;
        }
        return repin();
    };
}
