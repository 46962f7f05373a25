#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wg {

// One call of a registered page function. Page values that are not strings
// arrive as empty texts.
struct BridgeCall {
    std::u16string functionName;
    std::vector<std::u16string> arguments;
};

// Counts the documents a view has loaded, so that an answer meant for one
// document never runs in the next. anyPage stands for whichever is shown.
using PageGeneration = std::uint64_t;
inline constexpr PageGeneration anyPage = 0;

// Runs JavaScript in the interface page. Implementations are callable from
// any thread and do nothing once the page is gone.
class PageScriptSink {
  public:
    virtual ~PageScriptSink() = default;
    virtual void runPageScript(const std::u16string& script) = 0;
    // Runs the script only while the document of that generation is shown.
    virtual void runPageScriptIn(PageGeneration generation, const std::u16string& script) {
        (void)generation;
        runPageScript(script);
    }
};

}  // namespace wg
