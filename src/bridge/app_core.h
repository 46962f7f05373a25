#pragma once
// The core side of the program: sign-in data, word lists, checks and the
// worker jobs, with no window in sight. The main window forwards the bridge
// commands that are not about the window itself.

#include <memory>
#include <mutex>
#include <string>

#include "bridge/bridge_call.h"
#include "bridge/dispatch.h"
#include "bridge/worker.h"
#include "shell/app_dirs.h"

namespace wg {

struct SignIn {
    std::u16string userId = u"0";
    std::u16string loginKey;
};

// Reads a user id as the classic integer reading does: leading white space,
// an optional sign, digits up to the first other character; no digits give 0.
long long readUserNumber(std::u16string_view text);

class AppCore {
public:
    AppCore(std::filesystem::path programDir, std::shared_ptr<PageScriptSink> page);

    void pageReady(const std::u16string& userId, const std::u16string& loginKey);
    void replaceWordList(WordListId list, const std::u16string& json);
    void startCheck(CheckRequest request);
    void ensureOcrToken();

    SignIn signIn() const;
    WorkerPool& workers() { return workers_; }
    const AppDirs& dirs() const { return dirs_; }
    const std::filesystem::path& programDir() const { return programDir_; }

private:
    std::filesystem::path programDir_;
    AppDirs dirs_;
    std::shared_ptr<PageScriptSink> page_;
    mutable std::mutex signInMutex_;
    SignIn signIn_;
    WorkerPool workers_;
};

}  // namespace wg
