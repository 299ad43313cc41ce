// An uploader whose upload waits until the test opens it, so the test decides
// when an upload's result is there to be collected.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "foundation/diagnostics_recorder.h"
#include "foundation/json.h"

namespace qor::diagnostics::testing {

class GatedUploader final : public Uploader {
public:
    explicit GatedUploader(UploadResult result, bool throws = false) : result_(result), throws_(throws) {}

    UploadResult upload(const qor::Json& report) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        received_ = report;
        condition_.wait(lock, [&] { return open_; });
        if (throws_) throw std::runtime_error("send failed");
        return result_;
    }

    // Lets every waiting and later upload return; calling it again does nothing.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }

    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    qor::Json received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;  // guards every member below
    std::condition_variable condition_;
    bool open_ = false;
    int calls_ = 0;
    qor::Json received_;
    const UploadResult result_;
    const bool throws_;
};

}  // namespace qor::diagnostics::testing
