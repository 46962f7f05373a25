/*
 * Writes the JavaScript calls that carry the program's messages into the page. Most go through
 * pageCallScript, which puts each argument in a template literal, escapes it and guards the call
 * against a page without the function. The busy overlay and the plain result use the unguarded
 * pageCall. The functions only build text; running it is left to the caller.
 */
#include "page/page_scripts.h"

#include "common/wire_names.h"
#include "page/check_wire.h"

namespace wg {

namespace {

// A "$" counts only before "{", where it would start a substitution: "$5" stays as it is, while
// "${a}" becomes "\${a}".
bool escapedForPage(std::u16string_view text, std::size_t i) {
    const char16_t c = text[i];
    return c == u'"' || c == u'\'' || c == u'\\' || c == u'`' ||
           (c == u'$' && i + 1 < text.size() && text[i + 1] == u'{');
}

// The length of text once escaped, so that it is written in one allocation:
// scripts carry documents of megabytes.
std::size_t escapedLength(std::u16string_view text) {
    std::size_t n = text.size();
    // Must count exactly what appendEscaped adds, one extra unit for each escaped character or
    // carriage return. If the two disagree the text is still right, but the reserved size no
    // longer fits.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (escapedForPage(text, i) || text[i] == u'\r') ++n;
    return n;
}

void appendEscaped(std::u16string& out, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (escapedForPage(text, i)) {
            out.push_back(u'\\');
            out.push_back(c);
        } else if (c == u'\r') {
            // JavaScript turns a raw carriage return in a template literal into a line feed, so it
            // has to go in as an escape.
            out += u"\\r";
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

std::u16string escapeForPage(std::u16string_view text) {
    std::u16string out;
    out.reserve(escapedLength(text));
    appendEscaped(out, text);
    return out;
}

namespace {

std::u16string decimal(int n) {
    // The digits and the minus sign are ASCII, so widening them one by one is exact.
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// "dizevuz.NAME(": a call the page must answer.
std::u16string pageCall(std::u16string_view name) {
    std::u16string s(wire::pageObject);
    s += u'.';
    s += name;
    s += u'(';
    return s;
}

// "window.dizevuz&&dizevuz.NAME&&dizevuz.NAME(": a call a page without the
// function ignores.
std::u16string guardedPageCall(std::u16string_view name) {
    // Reading the object through window gives undefined when it does not exist, where the bare
    // name would throw. Each && then stops the call before a missing object or function is used.
    std::u16string s = u"window.";
    s += wire::pageObject;
    s += u"&&";
    s += wire::pageObject;
    s += u'.';
    s += name;
    s += u"&&";
    s += pageCall(name);
    return s;
}

}  // namespace

std::u16string busyScript(bool open, std::u16string_view message) {
    // The message lands between single quotes unescaped, so a quote or a line break in it would
    // break the script.
    return pageCall(wire::pageFunction::busy) + (open ? u"0,'" : u"1,'") + std::u16string(message) +
           u"');";
}

std::u16string imageProgressScript(int n, int total) {
    // For n = 2 and total = 5 the message ends in "2/5...". The overlay is opened again with each
    // new text.
    return busyScript(true, u"正在识别图片 " + decimal(n) + u"/" + decimal(total) + u"...");
}

std::u16string resultScript(const CheckResult& result) {
    return resultScript(resultKindName(result), entryListText(result.entries), result.shownText);
}

std::u16string resultScript(std::u16string_view kindName, std::u16string_view entryList,
                            std::u16string_view shownText) {
    std::u16string s = pageCall(wire::pageFunction::showResult) + u'`';
    s += escapeForPage(kindName);
    s += u"`,`[";
    // The brackets are added here, so entryList must come without them; an empty list reaches the
    // page as "[]".
    s += escapeForPage(entryList);
    s += u"]`,`";
    s += escapeForPage(shownText);
    s += u"`)";
    return s;
}

std::u16string outcomeScript(const CheckResult& result) {
    // outcomeJson returns a temporary string. The view in the argument list stays valid because
    // the script is finished within the same expression.
    return pageCallScript(wire::pageFunction::checkOutcome,
                          {outcomeJson(resultKindName(result), result.outcome)});
}

std::u16string checkAnalysisScript(const CheckResult& result, std::u16string_view json) {
    return pageCallScript(wire::pageFunction::checkAnalysis, {resultKindName(result), json});
}

std::u16string analysisScript(std::u16string_view requestId, std::u16string_view json) {
    return pageCallScript(wire::pageFunction::analysisResult, {requestId, json});
}

std::u16string reportSavedScript(std::u16string_view format, std::u16string_view status,
                                 std::u16string_view text) {
    return pageCallScript(wire::pageFunction::reportSaved, {format, status, text});
}

std::u16string pageCallScript(std::u16string_view name,
                              std::initializer_list<std::u16string_view> args) {
    // With the seven letters of the page object the fixed parts take 35 units in the guarded call
    // and 2 in the ending, 37 in all, so 40 leaves a little room. The function name occurs twice.
    std::size_t length = 2 * name.size() + 40;
    // The 3 covers the two backticks and the comma of an argument.
    for (std::u16string_view arg : args) length += escapedLength(arg) + 3;
    std::u16string s;
    s.reserve(length);
    s += guardedPageCall(name);
    bool first = true;
    for (std::u16string_view arg : args) {
        if (!first) s += u",";
        first = false;
        s += u'`';
        appendEscaped(s, arg);
        s += u'`';
    }
    s += u");";
    return s;
}

std::u16string textBoxesScript(std::u16string_view json) {
    return pageCallScript(wire::pageFunction::textBoxes, {json});
}

std::u16string libraryStateScript(std::u16string_view stateName, std::u16string_view listsDate) {
    // The state name is put between single quotes unescaped, so it must be a plain name. Only the
    // date is escaped.
    std::u16string s = guardedPageCall(wire::pageFunction::libraryState) + u"'";
    s += stateName;
    // Without a date the second argument is left out, so the page function sees it as undefined
    // and not as an empty text.
    if (!listsDate.empty())
        s += u"',`" + escapeForPage(listsDate) + u"`);";
    else
        s += u"');";
    return s;
}

}  // namespace wg
