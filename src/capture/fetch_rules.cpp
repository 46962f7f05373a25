#include "capture/fetch_rules.h"

#include "common/text.h"

namespace wg {

namespace {

// A host name of the build settings as a string literal of the script.
std::string scriptString(std::string_view text) {
    return toUtf8(jsStringLiteral(toUtf16(text)));
}

}  // namespace

bool wantsPageLibrary(std::string_view address, const Endpoints& e) {
    const auto contains = [&](const std::string& host) {
        return !host.empty() && address.find(host) != std::string_view::npos;
    };
    return !contains(e.itemHost1688) && !contains(e.itemHostJd);
}

std::string pageLibraryInjection(std::string_view library, const Endpoints& e) {
    if (library.empty()) return {};
    std::string script = "(function () {\n  var skip = [" + scriptString(e.itemHost1688) + ", " +
                         scriptString(e.itemHostJd) + "];\n";
    script +=
        "  var address = String(location.href);\n"
        "  for (var i = 0; i < skip.length; ++i)\n"
        "    if (skip[i] && address.indexOf(skip[i]) !== -1) return;\n"
        "  var install = function () {\n"
        "    if (window.jQuery) return;\n";
    script.append(library);
    // The library may end in a line comment, hence the line break.
    script +=
        "\n  };\n"
        "  if (document.documentElement) { install(); return; }\n"
        // The library needs the document element, which the parser has not made
        // yet. The parser runs pending observers before the page's first script.
        "  var watch = new MutationObserver(function () {\n"
        "    if (!document.documentElement) return;\n"
        "    watch.disconnect();\n"
        "    install();\n"
        "  });\n"
        "  watch.observe(document, {childList: true});\n"
        "})();\n";
    return script;
}

std::string userAgentInfoUrl(const Endpoints& e) {
    return "http://" + e.userAgentPageHost + "/Tools/ua/";
}

}  // namespace wg
