#pragma once
// A fake /proc for the process scanners: one directory per process with an
// exe link and a status file.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/tmp_dir.h"

namespace wg::test {

inline void addProcess(const std::filesystem::path& proc, int pid, const std::string& exe,
                       uid_t uid) {
    const auto dir = proc / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(exe, dir / "exe");
    writeFile(dir / "status", "Name:\tx\nUmask:\t0022\nUid:\t" + std::to_string(uid) + "\t" +
                                  std::to_string(uid) + "\t0\t0\n");
}

}  // namespace wg::test
