#pragma once

#include <string>
#include <vector>

namespace wg {

// One call of a registered page function. Page values that are not strings
// arrive as empty texts.
struct BridgeCall {
    std::u16string functionName;
    std::vector<std::u16string> arguments;
};

// Runs JavaScript in the interface page. Implementations are callable from
// any thread and do nothing once the page is gone.
class PageScriptSink {
  public:
    virtual ~PageScriptSink() = default;
    virtual void runPageScript(const std::u16string& script) = 0;
};

}  // namespace wg
