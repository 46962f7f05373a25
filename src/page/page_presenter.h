#pragma once
// What the core has to tell the interface page, said in the page's words:
// the core names what happened, this class writes the script and runs it in
// the page (or in the one document it is meant for). Without a page it says
// nothing.

#include <json/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "page/bridge_call.h"
#include "page/page_scripts.h"

namespace wg {

class PagePresenter {
  public:
    explicit PagePresenter(std::shared_ptr<PageScriptSink> page);

    // There is a page to tell anything.
    bool connected() const { return page_ != nullptr; }

    // The word lists are being loaded (the overlay), or no longer.
    void libraryBusy(bool working);
    // The lists' state by its page name; a ready state with the day the lists
    // were downloaded (empty: not known).
    void libraryState(std::u16string_view stateName, std::u16string_view listsDate);

    // A single check began (the overlay), and how far its images are read.
    void checkBusy(PageGeneration page);
    void imageProgress(PageGeneration page, int n, int total);
    // A single check ended: how, its analysis document, then the plain result
    // and where the recognised lines stand.
    void checkFinished(PageGeneration page, const CheckResult& result, const Json::Value& analysis);
    // The answer to the page's analysis request `requestId`.
    void analysisFinished(PageGeneration page, std::u16string_view requestId,
                          const Json::Value& document);

    // The batch: its state, one item's full result (asked by `itemId`), the
    // report's data, and the pictures picked for it.
    void batchState(PageGeneration page, const Json::Value& state);
    void batchItem(PageGeneration page, std::u16string_view itemId, const Json::Value& item);
    void batchReport(PageGeneration page, const Json::Value& report);
    void batchPicked(PageGeneration page, const Json::Value& staged);

  private:
    void run(PageGeneration page, const std::u16string& script);

    std::shared_ptr<PageScriptSink> page_;
};

}  // namespace wg
