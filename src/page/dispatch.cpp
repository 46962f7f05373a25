#include "page/dispatch.h"

namespace wg {

void onBridgeCall(const BridgeCall& call, BridgeActions& actions) {
    const auto& args = call.arguments;
    if (args.empty()) return;
    const auto arg = [&](size_t i) -> const std::u16string& {
        static const std::u16string empty;
        return i < args.size() ? args[i] : empty;
    };
    const std::u16string& command = args[0];
    if (command == u"nopen") {
        actions.navigate(arg(1));
    } else if (command == u"wopen") {
        actions.openExternal(arg(1));
    } else if (command == u"guanbi") {
        actions.closeWithMessage(arg(1));
    } else if (command == u"showdev") {
        actions.showDevTools();
    } else if (command == u"加载完成") {
        actions.pageReady(arg(1), arg(2));
    } else if (command == u"cikujiexi") {
        if (auto list = wordListForMember(arg(1))) actions.replaceWordList(*list, arg(2));
    } else if (command == u"jiancejixianci") {
        actions.startCheck(CheckRequest{arg(1), arg(2), arg(3)});
    } else if (command == u"getbdtonken") {
        actions.ensureOcrToken();
    } else if (command == u"cikuzt") {
        actions.reportLibraryState();
    } else if (command == u"chongshiciku") {
        actions.retryLibraries();
    }
    // "nlogin", "ngohome", "xiepeizhi", "getpeizhi" and anything else: no action.
}

void onScriptCall(const BridgeCall& call, BridgeActions& actions) {
    if (call.functionName == mainBridgeFunction) onBridgeCall(call, actions);
}

}  // namespace wg
