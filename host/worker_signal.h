// The screen worker's pacing and stop signal: the worker sleeps between
// frames with wait_for and wakes at once when it is told to stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct WorkerSignal {
    std::mutex mutex;
    std::condition_variable condition;
    bool stopped = true;  // set while no screen worker may run

    void stop();
    // True when the time passed with the signal still clear; false as soon
    // as it is stopped. ns of 0 or less waits no time.
    bool wait_for(std::int64_t ns);
};
