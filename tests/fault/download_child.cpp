// The program's library download as a process of its own, for tests that
// kill it or run it as another user.
//   fault_download_child DIR ORIGIN USER once KEY DATE
//     one download job; prints "ready=<0|1> gf=<entries>"
//   fault_download_child DIR ORIGIN USER loop KEY1 DATE1 KEY2 DATE2
//     prints "ready", then download jobs with the two sign-ins in turn, one
//     "." after each, until killed
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/text.h"
#include "core/library_manager.h"
#include "fault/child_output.h"
#include "platform/config.h"

int main(int argc, char** argv) {
    using namespace wg;
    using test::say;
    const std::string mode = argc > 4 ? argv[4] : "";
    if (!((mode == "once" && argc == 7) || (mode == "loop" && argc == 9))) {
        std::fprintf(stderr,
                     "usage: %s DIR ORIGIN USER once KEY DATE | loop KEY1 DATE1 KEY2 DATE2\n",
                     argv[0]);
        return 2;
    }
    const std::u16string user = toUtf16(argv[3]);
    std::string today;
    ServiceClient client(resolveEndpoints(argv[2], nullptr));
    WordLibrary library;
    WorkerPool workers;
    LibraryContext ctx;
    ctx.programDir = argv[1];
    ctx.client = &client;
    ctx.library = &library;
    ctx.today = [&today] { return today; };
    LibraryManager manager(ctx, workers);

    if (mode == "once") {
        today = argv[6];
        manager.downloadWordLibraries(LibraryUser{user, toUtf16(argv[5])});
        say("ready=" + std::to_string(manager.libraryReady()) + " gf=" +
            std::to_string(library.get(WordListId::OfficialGeneral)->entries.size()) + "\n");
        return 0;
    }
    say("ready\n");
    for (int i = 0;; i = 1 - i) {
        today = argv[6 + 2 * i];
        manager.downloadWordLibraries(LibraryUser{user, toUtf16(argv[5 + 2 * i])});
        say(".");
    }
}
