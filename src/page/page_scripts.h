#pragma once
// Every script the program runs in the interface page is written here: the
// busy overlay, a check's answer, the word lists' state and the image
// progress. The rest of the program says what happened; this layer says it
// in the page's words.

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "page/check_outcome.h"

namespace wg {

// Makes text safe inside a JavaScript template literal: a backslash before
// every ", ', \, ` and every $ that starts "${", and a carriage return written
// as the two characters \r so that it survives as itself.
std::u16string escapeForPage(std::u16string_view text);

// text as a JavaScript string literal in double quotes, for scripts the
// program puts into pages: ", \, <, >, control characters and the line and
// paragraph separators U+2028 and U+2029 written as \uXXXX, so the literal
// can neither end early nor close a <script> element around it.
std::u16string jsStringLiteral(std::u16string_view text);

// dizevuz.load(0,'…') shows the overlay with its message, dizevuz.load(1,'…') hides it.
inline constexpr std::u16string_view checkBusyScript = u"dizevuz.load(0,'极限词检测中,请稍候...');";
inline constexpr std::u16string_view libraryBusyOpen = u"dizevuz.load(0,'初始化中,请稍候...');";
inline constexpr std::u16string_view libraryBusyClose = u"dizevuz.load(1,'初始化中,请稍候...');";

// The overlay while the images of a check are read: "正在识别图片 n/total...".
std::u16string imageProgressScript(int n, int total);

struct CheckResult {
    std::u16string kind;
    std::u16string entryList;  // matched entries joined, without the brackets
    std::u16string shownText;
    std::u16string textBoxes;  // image and link checks: where the lines stand (JSON)
    CheckOutcome outcome;      // checked, partly checked or failed, and why
    Json::Value analysis{};    // the analysis document of the shown text; null: none
};

// dizevuz.showjxc(`kind`,`[entries]`,`shown text`)
std::u16string resultScript(const CheckResult& result);

// How the check ended, for the page: dizevuz.jianceztai(`json`) (see
// outcomeJson); a page without that function ignores it.
std::u16string outcomeScript(const CheckResult& result);

// A check's analysis document (see analysisJson), sent with every check:
// dizevuz.jiancefenxi(`kind`,`json`); a page without that function ignores it.
std::u16string checkAnalysisScript(std::u16string_view kind, std::u16string_view json);

// Tells the page the word lists' state ("none", "loading", "ready",
// "failed") through dizevuz.cikuzt; a page without that function ignores it.
// With a date (the day the lists were downloaded), it goes along as the
// second argument.
std::u16string libraryStateScript(std::u16string_view stateName,
                                  std::u16string_view listsDate = {});

// Hands an analysis to the page: dizevuz.fenxijieguo(`id`,`json`); a page
// without that function ignores it.
std::u16string analysisScript(std::u16string_view requestId, std::u16string_view json);

// How saving a report ended: dizevuz.baocunjieguo(`format`,`status`,`text`)
// with status "ok" (text: the path), "cancel" or "error" (text: why).
std::u16string reportSavedScript(std::u16string_view format, std::u16string_view status,
                                 std::u16string_view text);

// window.dizevuz&&dizevuz.NAME&&dizevuz.NAME(`a`,`b`,…) with every
// argument escaped; NAME is one of the program's own page function names.
std::u16string pageCallScript(std::u16string_view name,
                              std::initializer_list<std::u16string_view> args);

// Where the recognised lines stand: dizevuz.wenzikuang(`json`).
std::u16string textBoxesScript(std::u16string_view json);

}  // namespace wg
