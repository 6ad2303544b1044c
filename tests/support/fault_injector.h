#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io_internal.h"

// Counts the file layer's system calls and fails chosen ones, for as long as
// the object lives.
namespace corvane::testing {

using platform::internal::Call;

class ScopedFaultInjector : public platform::internal::FaultInjector {
public:
    struct Record {
        Call call;
        std::string subject;
    };

    ScopedFaultInjector() { platform::internal::SetFaultInjector(this); }
    ~ScopedFaultInjector() override { platform::internal::SetFaultInjector(nullptr); }
    ScopedFaultInjector(const ScopedFaultInjector&) = delete;
    ScopedFaultInjector& operator=(const ScopedFaultInjector&) = delete;

    // Every call of this kind fails with errorNumber (e.g. to take the path a
    // file system without unnamed files takes); such calls are not counted.
    void Refuse(Call call, int errorNumber) { refused_[call] = errorNumber; }

    // The index-th call (from 0) of this kind fails with errorNumber.
    void FailAt(Call call, int index, int errorNumber) {
        failCall_ = call;
        failIndex_ = index;
        failErrno_ = errorNumber;
    }

    int Before(Call call, const std::string& subject) override {
        const std::lock_guard lock(mutex_);
        if (const auto refused = refused_.find(call); refused != refused_.end()) return refused->second;
        const int index = counts_[call]++;
        records_.push_back({call, subject});
        if (failErrno_ != 0 && call == failCall_ && index == failIndex_) {
            failed_ = Record{call, subject};
            return failErrno_;
        }
        return 0;
    }

    int Count(Call call) const {
        const std::lock_guard lock(mutex_);
        const auto found = counts_.find(call);
        return found == counts_.end() ? 0 : found->second;
    }
    std::vector<Record> Records() const {
        const std::lock_guard lock(mutex_);
        return records_;
    }
    // The call that was failed, if one was.
    std::optional<Record> Failed() const {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    mutable std::mutex mutex_;
    std::map<Call, int> refused_;
    std::map<Call, int> counts_;
    std::vector<Record> records_;
    Call failCall_ = Call::OpenInput;
    int failIndex_ = -1;
    int failErrno_ = 0;
    std::optional<Record> failed_;
};

}  // namespace corvane::testing
