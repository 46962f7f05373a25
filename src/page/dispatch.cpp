/*
 * Routes a call from the page to the matching action. onScriptCall lets through only the main
 * bridge function; onBridgeCall then takes the first argument as the command and the rest as its
 * parameters, turns them into typed requests where the action wants one, and calls BridgeActions.
 * No result is returned here.
 */
#include "page/dispatch.h"

#include <utility>

#include "common/wire_names.h"
#include "page/check_wire.h"

namespace wg {

void onBridgeCall(const BridgeCall& call, BridgeActions& actions) {
    const auto& args = call.arguments;
    if (args.empty()) return;
    // Missing arguments read as empty text, so a short call still reaches its action. The empty
    // string is static because the lambda returns a reference.
    const auto arg = [&](size_t i) -> const std::u16string& {
        static const std::u16string empty;
        return i < args.size() ? args[i] : empty;
    };
    const std::u16string& command = args[0];
    if (command == wire::command::navigate) {
        actions.navigate(arg(1));
    } else if (command == wire::command::openExternal) {
        actions.openExternal(arg(1));
    } else if (command == wire::command::closeWithMessage) {
        actions.closeWithMessage(arg(1));
    } else if (command == wire::command::showDevTools) {
        actions.showDevTools();
    } else if (command == wire::command::pageReady) {
        actions.pageReady(arg(1), arg(2));
    } else if (command == wire::command::replaceWordList) {
        // Word lists and allow lists share one command. The word list names are tried first, and a
        // name in neither group changes nothing.
        if (auto list = wordListForMember(arg(1)))
            actions.replaceWordList(*list, arg(2));
        else if (auto allow = allowListForMember(arg(1)))
            actions.replaceAllowPhrases(*allow, arg(2));
    } else if (command == wire::command::startCheck) {
        actions.startCheck(checkRequestFromWire(arg(1), arg(2), arg(3)));
    } else if (command == wire::command::cancelCheck) {
        actions.cancelCheck();
    } else if (command == wire::command::ensureOcrToken) {
        actions.ensureOcrToken();
    } else if (command == wire::command::libraryState) {
        actions.reportLibraryState();
    } else if (command == wire::command::retryLibraries) {
        actions.retryLibraries();
    } else if (command == wire::command::analyze) {
        // The page's id comes first here, so kind, content and scope stand one place later than in
        // startCheck.
        actions.startAnalysis(analysisRequestFromWire(arg(1), arg(2), arg(3), arg(4)));
    } else if (command == wire::command::saveReport) {
        // Tried last, once no fixed command has matched; parseBatchCommand decides by the
        // command's name and its first parameter.
        actions.saveReport(ReportSaveRequest{arg(1), arg(2), arg(3)});
    } else if (auto batch = parseBatchCommand(command, arg(1))) {
        actions.batch(std::move(*batch));
    }
    // "nlogin", "ngohome", "xiepeizhi", "getpeizhi" and anything else: no action.
}

void onScriptCall(const BridgeCall& call, BridgeActions& actions) {
    if (call.functionName == wire::mainBridgeFunction) onBridgeCall(call, actions);
}

}  // namespace wg
