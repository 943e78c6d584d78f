// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>
#include <utility>

namespace orvane {

// One open descriptor and the duty to close it: moved, never copied; -1 holds none.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : fd_(fd)
    { }
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept
        : fd_(other.release())
    { }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over (to exec, to another owner); this one then holds none.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace orvane
