// Stands in for the program in the restart tests. By STANDIN_MODE:
// "old" restarts (as the user-agent switch does) and then lingers, as a copy
// whose link check still waits does; "stubborn" ignores SIGTERM; "polite"
// just runs. The copy a restart starts waits for the earlier ones and notes
// in STANDIN_DIR/new what it found when its wait was over.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/launch.h"

namespace {

void note(const std::filesystem::path& file, const std::string& text) {
    const auto partial = file.string() + ".part";
    std::ofstream(partial) << text;
    std::filesystem::rename(partial, file);  // whole or not at all
}

}  // namespace

int main() {
    const char* dirText = std::getenv("STANDIN_DIR");
    const char* waitText = std::getenv("STANDIN_WAIT_MS");
    const char* modeText = std::getenv("STANDIN_MODE");
    if (!dirText || !waitText || !modeText) return 2;
    const std::filesystem::path dir = dirText;
    const std::string mode = modeText;

    if (std::getenv(wg::restartWaitVariable)) {
        wg::awaitEarlierCopies(std::chrono::milliseconds(std::atoi(waitText)));
        const bool oldEnded = std::filesystem::exists(dir / "old-ended");
        const bool variableKept = std::getenv(wg::restartWaitVariable) != nullptr;
        note(dir / "new", std::string("old-ended=") + (oldEnded ? "1" : "0") +
                              " variable=" + (variableKept ? "kept" : "dropped"));
        return 0;
    }
    if (mode == "old") {
        if (!wg::restartApplication()) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // Written as the last thing before the end, so a new copy that sees
        // it missing started while this one still ran.
        note(dir / "old-ended", "");
        return 0;
    }
    if (mode == "stubborn") ::signal(SIGTERM, SIG_IGN);
    note(dir / (mode + "-ready"), "");
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
