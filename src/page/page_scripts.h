#pragma once
// Every script the program runs in the interface page is written here: the
// busy overlay, a check's answer, the word lists' state and the image
// progress. The rest of the program says what happened; this layer says it
// in the page's words.

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "check/check_types.h"
#include "common/text.h"
#include "page/check_outcome.h"

namespace wg {

// Makes text safe inside a JavaScript template literal: a backslash before
// every ", ', \, ` and every $ that starts "${", and a carriage return written
// as the two characters \r so that it survives as itself.
std::u16string escapeForPage(std::u16string_view text);

// dizevuz.load(0,'…') shows the overlay with its message, dizevuz.load(1,'…')
// hides it. The message is put in as it is: the program's own texts only.
std::u16string busyScript(bool open, std::u16string_view message);
// The fixed ones, written out so that they can be compared at any time
// (a test holds them to busyScript).
inline constexpr std::u16string_view checkBusyScript = u"dizevuz.load(0,'极限词检测中,请稍候...');";
inline constexpr std::u16string_view libraryBusyOpen = u"dizevuz.load(0,'初始化中,请稍候...');";
inline constexpr std::u16string_view libraryBusyClose = u"dizevuz.load(1,'初始化中,请稍候...');";

// The overlay while the images of a check are read: "正在识别图片 n/total...".
std::u16string imageProgressScript(int n, int total);

// dizevuz.showjxc(`kind`,`[entries]`,`shown text`); an unknown kind is
// named back as it was sent.
std::u16string resultScript(const CheckResult& result);
// The same from its parts as the page names them: the kind, the entry list
// text (entryListText), the shown text.
std::u16string resultScript(std::u16string_view kindName, std::u16string_view entryList,
                            std::u16string_view shownText);

// How the check ended, for the page: dizevuz.jianceztai(`json`) (see
// outcomeJson); a page without that function ignores it.
std::u16string outcomeScript(const CheckResult& result);

// A check's analysis document (see analysisJson), sent with every check:
// dizevuz.jiancefenxi(`kind`,`json`); a page without that function ignores it.
std::u16string checkAnalysisScript(const CheckResult& result, std::u16string_view json);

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
