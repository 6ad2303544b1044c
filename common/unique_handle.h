#pragma once

#include <windows.h>

// The one owner of a Windows handle (the Windows build only). Close is the
// call that gives the handle back: CloseHandle, or FindClose for a search.
// INVALID_HANDLE_VALUE, which many calls return for none, is held as none.
namespace corvane {

template <BOOL(WINAPI* Close)(HANDLE)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~OwnedHandle() { Reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.Release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE Get() const noexcept { return handle_; }
    bool IsOpen() const noexcept { return handle_ != nullptr; }
    HANDLE Release() noexcept {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset() noexcept {
        if (handle_ != nullptr) Close(Release());
    }

private:
    HANDLE handle_ = nullptr;
};

using UniqueHandle = OwnedHandle<CloseHandle>;
using SearchHandle = OwnedHandle<FindClose>;

}  // namespace corvane
