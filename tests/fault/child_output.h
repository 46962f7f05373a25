#pragma once
// What the fault tests' child processes write to their parent: straight to
// standard output, unbuffered, so a kill never holds back a line.

#include <unistd.h>

#include <string>

namespace wg::test {

inline void say(const std::string& text) {
    for (size_t off = 0; off < text.size();) {
        const ssize_t n = ::write(1, text.data() + off, text.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

}  // namespace wg::test
