#include "files/waiting_answers.h"

namespace qor::direct::files {

bool WaitingAnswers::keep(Answer answer) {
    if (answers_.size() >= capacity) return false;
    answers_.push_back(std::move(answer));
    return true;
}

void WaitingAnswers::send_waiting(const Send& send) {
    while (!answers_.empty() && send(answers_.front().message, answers_.front().direct)) answers_.pop_front();
}

void WaitingAnswers::drop_route(bool direct) {
    std::erase_if(answers_, [direct](const Answer& a) { return a.direct == direct; });
}

}  // namespace qor::direct::files
