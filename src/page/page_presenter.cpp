/*
 * Passes the program's news to the page: each method has a script written by the page_scripts
 * functions, or takes a fixed one, and gives it to the shared sink. News about a check, an
 * analysis or the batch goes to the document generation that the caller names, while the word
 * lists' state goes to whichever document is shown. With no sink the methods do nothing visible.
 */
#include "page/page_presenter.h"

#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "common/wire_names.h"

namespace wg {

PagePresenter::PagePresenter(std::shared_ptr<PageScriptSink> page) : page_(std::move(page)) {}

// The one place where a script is tied to a generation. Its null test covers callers that do not
// test page_ themselves.
void PagePresenter::run(PageGeneration page, const std::u16string& script) {
    if (page_) page_->runPageScriptIn(page, script);
}

void PagePresenter::libraryBusy(bool working) {
    // To whichever document is shown: the lists are the program's, not a page's.
    if (page_) page_->runPageScript(std::u16string(working ? libraryBusyOpen : libraryBusyClose));
}

void PagePresenter::libraryState(std::u16string_view stateName, std::u16string_view listsDate) {
    if (page_) page_->runPageScript(libraryStateScript(stateName, listsDate));
}

void PagePresenter::checkBusy(PageGeneration page) {
    run(page, std::u16string(checkBusyScript));
}

void PagePresenter::imageProgress(PageGeneration page, int n, int total) {
    run(page, imageProgressScript(n, total));
}

void PagePresenter::checkFinished(PageGeneration page, const CheckResult& result,
                                  const Json::Value& analysis) {
    // Leaves before the analysis is serialised, which would be wasted work without a page.
    if (!page_) return;
    // How it ended goes first, so the page shows the result in its light;
    // then the analysis the page draws from, then the plain result.
    run(page, outcomeScript(result));
    run(page, checkAnalysisScript(result, toUtf16(compactJson(analysis))));
    run(page, resultScript(result));
    // Sent last and only when there are boxes, so a result without them makes no call for them.
    if (!result.textBoxes.empty()) run(page, textBoxesScript(result.textBoxes));
}

void PagePresenter::analysisFinished(PageGeneration page, std::u16string_view requestId,
                                     const Json::Value& document) {
    // The converted text is a temporary that lives until this whole expression ends, long enough
    // for pageCallScript to copy it into the script.
    if (page_) run(page, analysisScript(requestId, toUtf16(compactJson(document))));
}

void PagePresenter::batchState(PageGeneration page, const Json::Value& state) {
    if (page_)
        run(page,
            pageCallScript(wire::pageFunction::batchStateName, {toUtf16(compactJson(state))}));
}

void PagePresenter::batchItem(PageGeneration page, std::u16string_view itemId,
                              const Json::Value& item) {
    // The item id goes first, so the page can tell which item the document belongs to.
    if (page_)
        run(page, pageCallScript(wire::pageFunction::batchItemResult,
                                 {itemId, toUtf16(compactJson(item))}));
}

void PagePresenter::batchReport(PageGeneration page, const Json::Value& report) {
    if (page_)
        run(page,
            pageCallScript(wire::pageFunction::batchReportData, {toUtf16(compactJson(report))}));
}

void PagePresenter::batchPicked(PageGeneration page, const Json::Value& staged) {
    if (page_)
        run(page, pageCallScript(wire::pageFunction::batchPicked, {toUtf16(compactJson(staged))}));
}

}  // namespace wg
