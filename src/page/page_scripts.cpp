#include "page/page_scripts.h"

#include "common/wire_names.h"

namespace wg {

std::u16string escapeForPage(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"' || c == u'\'' || c == u'\\' || c == u'`' ||
            (c == u'$' && i + 1 < text.size() && text[i + 1] == u'{')) {
            out.push_back(u'\\');
            out.push_back(c);
        } else if (c == u'\r') {
            out += u"\\r";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u16string jsStringLiteral(std::u16string_view text) {
    static constexpr char16_t hex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const char16_t c : text) {
        if (c < 0x20 || c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == 0x2028 ||
            c == 0x2029) {
            out += u"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

namespace {

std::u16string decimal(int n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string imageProgressScript(int n, int total) {
    return u"dizevuz.load(0,'正在识别图片 " + decimal(n) + u"/" + decimal(total) + u"...');";
}

std::u16string resultScript(const CheckResult& result) {
    std::u16string s = u"dizevuz.showjxc(`";
    s += escapeForPage(result.kind);
    s += u"`,`[";
    s += escapeForPage(result.entryList);
    s += u"]`,`";
    s += escapeForPage(result.shownText);
    s += u"`)";
    return s;
}

std::u16string outcomeScript(const CheckResult& result) {
    return pageCallScript(wire::pageFunction::checkOutcome,
                          {outcomeJson(result.kind, result.outcome)});
}

std::u16string checkAnalysisScript(std::u16string_view kind, std::u16string_view json) {
    return pageCallScript(wire::pageFunction::checkAnalysis, {kind, json});
}

std::u16string analysisScript(std::u16string_view requestId, std::u16string_view json) {
    std::u16string s = u"window.dizevuz&&dizevuz.fenxijieguo&&dizevuz.fenxijieguo(`";
    s += escapeForPage(requestId);
    s += u"`,`";
    s += escapeForPage(json);
    s += u"`);";
    return s;
}

std::u16string reportSavedScript(std::u16string_view format, std::u16string_view status,
                                 std::u16string_view text) {
    std::u16string s = u"window.dizevuz&&dizevuz.baocunjieguo&&dizevuz.baocunjieguo(`";
    s += escapeForPage(format);
    s += u"`,`";
    s += escapeForPage(status);
    s += u"`,`";
    s += escapeForPage(text);
    s += u"`);";
    return s;
}

std::u16string pageCallScript(std::u16string_view name,
                              std::initializer_list<std::u16string_view> args) {
    const std::u16string fn = u"dizevuz." + std::u16string(name);
    std::u16string s = u"window.dizevuz&&" + fn + u"&&" + fn + u"(";
    bool first = true;
    for (std::u16string_view arg : args) {
        if (!first) s += u",";
        first = false;
        s += u"`" + escapeForPage(arg) + u"`";
    }
    return s + u");";
}

std::u16string textBoxesScript(std::u16string_view json) {
    std::u16string s = u"window.dizevuz&&dizevuz.wenzikuang&&dizevuz.wenzikuang(`";
    s += escapeForPage(json);
    s += u"`);";
    return s;
}

std::u16string libraryStateScript(std::u16string_view stateName, std::u16string_view listsDate) {
    std::u16string s =
        u"window.dizevuz&&dizevuz.cikuzt&&dizevuz.cikuzt('" + std::u16string(stateName);
    if (!listsDate.empty())
        s += u"',`" + escapeForPage(listsDate) + u"`);";
    else
        s += u"');";
    return s;
}

}  // namespace wg
