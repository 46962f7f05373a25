#pragma once
// The bridge commands of the main window's page function.

#include <optional>
#include <string>
#include <string_view>

#include "check/check_types.h"
#include "page/batch_command.h"
#include "page/bridge_call.h"
#include "wordlib/list_ids.h"

namespace wg {

// A report the page asks to keep: its format ("html", "csv" or "pdf"), the
// file name it suggests and its content (the report's HTML for html and pdf).
struct ReportSaveRequest {
    std::u16string format;
    std::u16string fileName;
    std::u16string content;
};

// What the commands do; the main window implements the window side and hands
// the rest to the core.
class BridgeActions {
  public:
    virtual ~BridgeActions() = default;
    virtual void navigate(const std::u16string& address) = 0;          // nopen
    virtual void openExternal(const std::u16string& target) = 0;       // wopen
    virtual void closeWithMessage(const std::u16string& message) = 0;  // guanbi
    virtual void showDevTools() = 0;                                   // showdev
    virtual void pageReady(const std::u16string& userId, const std::u16string& loginKey) = 0;
    virtual void replaceWordList(WordListId list, const std::u16string& json) = 0;
    virtual void replaceAllowPhrases(AllowListId list, const std::u16string& json) = 0;
    virtual void startCheck(CheckRequest request) = 0;        // jiancejixianci
    virtual void cancelCheck() = 0;                           // quxiaojiance
    virtual void ensureOcrToken() = 0;                        // getbdtonken
    virtual void reportLibraryState() = 0;                    // cikuzt
    virtual void retryLibraries() = 0;                        // chongshiciku
    virtual void startAnalysis(AnalysisRequest request) = 0;  // fenxi
    virtual void saveReport(ReportSaveRequest request) = 0;   // baocun
    // piliang…: the batch commands.
    virtual void batch(BatchCommand command) = 0;
};

// Dispatches by the first argument; a call without arguments, an unknown
// command and an unknown list name do nothing.
void onBridgeCall(const BridgeCall& call, BridgeActions& actions);

// Script-call handler of the main view: only "duroruvude" reaches the dispatch.
void onScriptCall(const BridgeCall& call, BridgeActions& actions);

}  // namespace wg
