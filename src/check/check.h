#pragma once
// Carrying out a check request: the text checks here, the image and link
// checks through CaptureChecks.

#include <functional>
#include <stop_token>
#include <string>

#include "check/check_types.h"
#include "wordlib/word_library.h"

namespace wg {

// What the image and link checks hand back: the matched entries and the
// record text they assembled (shown instead of the request's content).
struct CaptureOutcome {
    MatchedEntries entries;
    std::u16string shownText;
    // Where the recognised lines stand in the pictures (the page's
    // wenzikuang document); empty when nothing was read.
    std::u16string textBoxes;
    // Whether every picture and the page itself were read, and if not why.
    CheckOutcome outcome;
};

// Called as each image of a check starts: its number from 1 and how many there are.
using ImageProgress = std::function<void(int n, int total)>;

class CaptureChecks {
  public:
    virtual ~CaptureChecks() = default;
    virtual CaptureOutcome checkImageList(const CheckRequest& request,
                                          const ImageProgress& progress, std::stop_token stop) = 0;
    virtual CaptureOutcome checkProductLink(const CheckRequest& request,
                                            const ImageProgress& progress,
                                            std::stop_token stop) = 0;
};

// Whether there are lists to check with.
enum class ListsStatus {
    ready,
    notLoaded,  // signed in, the lists not (yet) there
    signedOut,  // nobody signed in
};

// Carries out one request on its own copy of kind, content and scope. An
// unknown kind gives no entries, shows the content unchanged and keeps its
// name for the answer. Without
// lists the check failed, though what it read is still shown. A check
// stopped before its end failed as cancelled, whatever it had read.
CheckResult runCheck(const CheckRequest& request, const WordLibrary& library,
                     CaptureChecks* capture, const ImageProgress& progress = {},
                     std::stop_token stop = {}, ListsStatus lists = ListsStatus::ready);

}  // namespace wg
