#pragma once
// A page that keeps every script the program runs in it, from any thread.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "page/bridge_call.h"

namespace wg::test {

class RecordingPage : public PageScriptSink {
  public:
    void runPageScript(const std::u16string& script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
    }
    // The scripts since the last call, oldest first.
    std::vector<std::u16string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(scripts_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::u16string> scripts_;
};

}  // namespace wg::test
