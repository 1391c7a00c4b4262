// SPDX-License-Identifier: Apache-2.0
// The one owner of an open file descriptor, of a directory stream and of
// any other handle a C library gives out: it closes on every way out, an
// exception included. What a failed close means differs by caller (the
// library logs it, a copy counts it as a failed write, a read ignores it),
// so the owner takes what to do then.
#ifndef TARNISCSITOP_INTERNAL_OWNED_H
#define TARNISCSITOP_INTERNAL_OWNED_H

#include <dirent.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

namespace tarn {

// A failed close that nobody needs to hear of.
struct IgnoreCloseError {
    void operator()() const {}
};

struct FdHandle {
    using Type = int;
    static constexpr int kNone = -1;
    static int Close(int fd) { return ::close(fd); }
};

struct DirHandle {
    using Type = DIR*;
    static constexpr DIR* kNone = nullptr;
    static int Close(DIR* dir) { return ::closedir(dir); }
};

// A handle that a C library frees with one call, `Free`: one that returns
// an int says 0 when it worked, as close(2) does; one that returns nothing
// cannot fail.
template <class T, auto Free>
struct FreedBy {
    using Type = T;
    static constexpr T kNone = nullptr;
    static int Close(T handle) {
        if constexpr (std::is_void_v<decltype(Free(std::declval<T>()))>) {
            Free(handle);
            return 0;
        } else {
            return Free(handle);
        }
    }
};

// OnCloseError is called, with errno still the close's, when the close
// that the destructor does fails.
template <class Handle, class OnCloseError = IgnoreCloseError>
class Owned {
public:
    using Type = typename Handle::Type;

    explicit Owned(Type handle = Handle::kNone, OnCloseError onCloseError = {})
        : handle_(handle), onCloseError_(onCloseError) {}
    ~Owned() { Reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Moved, so that owners can be kept in a vector; the one moved from
    // holds nothing.
    Owned(Owned&& other) noexcept : handle_(other.release()), onCloseError_(other.onCloseError_) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            Reset(other.release());
            onCloseError_ = other.onCloseError_;
        }
        return *this;
    }

    Type get() const { return handle_; }
    bool valid() const { return handle_ != Handle::kNone; }
    // The caller owns it from now on.
    Type release() {
        const Type handle = handle_;
        handle_ = Handle::kNone;
        return handle;
    }
    // Closes what it holds (as the destructor does) and takes `handle`.
    void Reset(Type handle = Handle::kNone) {
        if (handle_ != Handle::kNone && Handle::Close(handle_) != 0) onCloseError_();
        handle_ = handle;
    }
    // Closes now, for a caller that must know whether the close worked
    // (a written file's last error can show only there); true when it did.
    bool Close() { return Handle::Close(release()) == 0; }

private:
    Type handle_;
    OnCloseError onCloseError_;
};

template <class OnCloseError = IgnoreCloseError>
class OwnedFd : public Owned<FdHandle, OnCloseError> {
public:
    using Owned<FdHandle, OnCloseError>::Owned;
};
template <class OnCloseError>
OwnedFd(int, OnCloseError) -> OwnedFd<OnCloseError>;
OwnedFd(int)->OwnedFd<>;

template <class OnCloseError = IgnoreCloseError>
class OwnedDir : public Owned<DirHandle, OnCloseError> {
public:
    using Owned<DirHandle, OnCloseError>::Owned;
};
template <class OnCloseError>
OwnedDir(DIR*, OnCloseError) -> OwnedDir<OnCloseError>;
OwnedDir(DIR*)->OwnedDir<>;

}  // namespace tarn

#endif
