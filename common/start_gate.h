#pragma once

#include <condition_variable>
#include <mutex>

namespace corvane {

// Holds threads until it opens. A mutex and a condition variable rather than
// std::atomic::wait: the MinGW library's atomic wait can miss a notify that
// races with it, which leaves a waiting thread, and whoever joins it, stuck.
class StartGate {
public:
    void WaitOpen() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

    void Open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

}  // namespace corvane
