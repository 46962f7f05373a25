/*
 * Fixes how a call from the page's script becomes an action in the program. onScriptCall looks at
 * the function name, then picks a BridgeActions method by the first argument and hands it the
 * remaining ones. A recording implementation writes each action as one line of text, with batch
 * commands flattened by describe, so a table can compare everything a call set off. The CheckWire
 * test covers the names of kinds and scopes, which the check and analysis commands are also logged
 * with.
 */
#include "page/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/text.h"
#include "page/check_wire.h"

namespace wg {
namespace {

// A batch command as one line: its kind and what it carries.
std::string describe(const BatchCommand& command) {
    using namespace batchcommand;
    // Puts commas between the items only, so two links read "a,b" and an empty list reads as
    // nothing between the brackets.
    const auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
        return out;
    };
    // The lambda is compiled once for each command type, and if constexpr discards the branches
    // for other types, so c.mode or c.plan is only looked up where it exists. A command type
    // without a branch here ends at "?" and would show up in the log as "batch ?".
    return std::visit(
        [&](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, PickImages>) return "pick " + toUtf8(c.mode);
            // An empty plan reads "start [] [] " with a space at the end, because the separator is
            // written even when the scope is empty; the expected lines in the table carry that
            // space.
            if constexpr (std::is_same_v<T, Start>)
                return "start [" + join(c.plan.links) + "] [" + join(c.plan.images) + "] " +
                       c.plan.scope;
            if constexpr (std::is_same_v<T, Pause>) return "pause";
            if constexpr (std::is_same_v<T, Resume>) return "resume";
            if constexpr (std::is_same_v<T, Cancel>) return "cancel";
            if constexpr (std::is_same_v<T, RetryFailed>) return "retry";
            if constexpr (std::is_same_v<T, State>) return "state";
            if constexpr (std::is_same_v<T, Item>) return "item " + toUtf8(c.id);
            if constexpr (std::is_same_v<T, Report>) return "report";
            if constexpr (std::is_same_v<T, WatchPages>) return c.on ? "watch on" : "watch off";
            return "?";
        },
        command);
}

// Records every action as one line of text.
class RecordingActions : public BridgeActions {
  public:
    // Entries are kept in the order of the calls, one for each action, so an extra or repeated
    // action fails a comparison just as a wrong one does.
    std::vector<std::string> log;
    void navigate(const std::u16string& a) override { log.push_back("navigate " + toUtf8(a)); }
    void openExternal(const std::u16string& t) override { log.push_back("open " + toUtf8(t)); }
    void closeWithMessage(const std::u16string& m) override { log.push_back("close " + toUtf8(m)); }
    void showDevTools() override { log.push_back("devtools"); }
    void pageReady(const std::u16string& u, const std::u16string& k) override {
        log.push_back("ready " + toUtf8(u) + "|" + toUtf8(k));
    }
    // The list is logged by its enum number, so reordering WordListId changes the expected lines:
    // "gfck" has to come out as 0 and "grdyck" as 3.
    void replaceWordList(WordListId l, const std::u16string& j) override {
        log.push_back("list " + std::to_string(static_cast<int>(l)) + " " + toUtf8(j));
    }
    // Logged by enum number as well, under its own word, so allow list 0 cannot be mistaken for
    // word list 0.
    void replaceAllowPhrases(AllowListId l, const std::u16string& j) override {
        log.push_back("allow " + std::to_string(static_cast<int>(l)) + " " + toUtf8(j));
    }
    void batch(BatchCommand c) override { log.push_back("batch " + describe(c)); }
    void saveReport(ReportSaveRequest r) override {
        log.push_back("save " + toUtf8(r.format) + "|" + toUtf8(r.fileName) + "|" +
                      toUtf8(r.content));
    }
    // The kind is logged through kindNameAsSent, which falls back on the name kept in the request
    // when the kind is unknown. With no arguments the kind, content and scope are all empty, which
    // gives "check ||".
    void startCheck(CheckRequest r) override {
        log.push_back("check " + toUtf8(kindNameAsSent(r.kind, r.unknownKindName)) + "|" +
                      toUtf8(r.content) + "|" + toUtf8(checkScopeWire(r.scope)));
    }
    void cancelCheck() override { log.push_back("cancel"); }
    void ensureOcrToken() override { log.push_back("token"); }
    void reportLibraryState() override { log.push_back("state"); }
    void retryLibraries() override { log.push_back("retry"); }
    // Same form as a check with the id in front, so a call without arguments gives three bars
    // instead of two.
    void startAnalysis(AnalysisRequest r) override {
        log.push_back("analyze " + toUtf8(r.id) + "|" +
                      toUtf8(kindNameAsSent(r.kind, r.unknownKindName)) + "|" + toUtf8(r.content) +
                      "|" + toUtf8(checkScopeWire(r.scope)));
    }
};

// Each row is one call and the complete log it must produce; an empty list means the call must do
// nothing at all.
TEST(BridgeDispatch, CommandTable) {
    struct Case {
        std::vector<std::u16string> args;
        std::vector<std::string> want;
    };
    // Names are matched exactly, both the command and the list it names: "gfck " and "GFCK" do
    // nothing although "cikujiexi" is known. Arguments are treated loosely by contrast: absent
    // ones read as empty and surplus ones are ignored. A start command goes ahead whatever its
    // payload: "not json", an array, or fields of the wrong type give empty parts of the plan
    // instead of dropping the command, and inside an array only the unsuitable items are lost, so
    // 7 disappears while both links around it stay.
    const Case cases[] = {
        {{u"nopen", u"https://x/"}, {"navigate https://x/"}},
        {{u"nopen"}, {"navigate "}},  // a missing argument reads as empty
        {{u"wopen", u"browse:///tmp"}, {"open browse:///tmp"}},
        {{u"guanbi", u""}, {"close "}},
        {{u"showdev"}, {"devtools"}},
        {{u"加载完成", u"12abc", u"key"}, {"ready 12abc|key"}},
        {{u"cikujiexi", u"gfck", u"[]"}, {"list 0 []"}},
        {{u"cikujiexi", u"grdyck", u"[1]"}, {"list 3 [1]"}},
        {{u"cikujiexi", u"gfck ", u"[]"}, {}},
        {{u"cikujiexi", u"GFCK", u"[]"}, {}},
        {{u"cikujiexi", u"bmck", u"[\"最近\"]"}, {"allow 0 [\"最近\"]"}},
        {{u"cikujiexi", u"bmdyck", u"[]"}, {"allow 1 []"}},
        {{u"cikujiexi", u"BMCK", u"[]"}, {}},
        {{u"baocun", u"csv", u"report.csv", u"a,b"}, {"save csv|report.csv|a,b"}},
        {{u"baocun"}, {"save ||"}},
        {{u"piliangkaishi", u"{}"}, {"batch start [] [] "}},
        {{u"piliangxuantu", u"folder"}, {"batch pick folder"}},
        {{u"piliangzanting"}, {"batch pause"}},
        {{u"piliangjixu"}, {"batch resume"}},
        {{u"piliangquxiao"}, {"batch cancel"}},
        {{u"piliangchongshi"}, {"batch retry"}},
        {{u"piliangzhuangtai"}, {"batch state"}},
        {{u"piliangxiangqing", u"3"}, {"batch item 3"}},
        {{u"piliangbaogao"}, {"batch report"}},
        {{u"piliangguankan", u"1"}, {"batch watch on"}},
        {{u"piliangguankan", u"0"}, {"batch watch off"}},
        {{u"piliangguankan", u"yes"}, {"batch watch off"}},  // only "1" turns it on
        {{u"piliangkaishi",
          uR"({"links":["https://a/1",7,"https://b/2"],"images":["p1",null],"scope":"gf"})"},
         {"batch start [https://a/1,https://b/2] [p1] gf"}},  // what is no text is left out
        {{u"piliangkaishi", uR"({"links":"https://a/1","images":{},"scope":3})"},
         {"batch start [] [] "}},
        {{u"piliangkaishi", u"[1,2]"}, {"batch start [] [] "}},
        {{u"piliangkaishi", u"not json"}, {"batch start [] [] "}},
        {{u"PILIANGKAISHI", u"{}"}, {}},
        {{u"piliang"}, {}},
        {{u"jiancejixianci", u"wenan", u"这是最好的", u"all"}, {"check wenan|这是最好的|all"}},
        {{u"quxiaojiance"}, {"cancel"}},
        {{u"quxiaojiance", u"extra"}, {"cancel"}},
        {{u"QUXIAOJIANCE"}, {}},
        {{u"jiancejixianci"}, {"check ||"}},
        {{u"getbdtonken"}, {"token"}},
        {{u"cikuzt"}, {"state"}},
        {{u"chongshiciku", u"ignored"}, {"retry"}},
        {{u"fenxi", u"7", u"dyks", u"家人们", u"my"}, {"analyze 7|dyks|家人们|my"}},
        {{u"fenxi"}, {"analyze |||"}},
        {{u"FENXI", u"7"}, {}},
        {{u"CIKUZT"}, {}},
        {{u"nlogin"}, {}},
        {{u"ngohome"}, {}},
        {{u"xiepeizhi"}, {}},
        {{u"getpeizhi"}, {}},
        {{u"NOPEN", u"x"}, {}},
        {{u""}, {}},  // a non-string first argument arrives as empty
        {{}, {}},
    };
    for (const auto& c : cases) {
        // A new recorder for each row keeps one call's actions out of the next comparison.
        RecordingActions actions;
        onScriptCall(BridgeCall{u"duroruvude", c.args}, actions);
        // The message names the failing row by its command; the row without arguments has no first
        // element to print, hence the check for empty.
        EXPECT_EQ(actions.log, c.want) << (c.args.empty() ? "(no arguments)" : toUtf8(c.args[0]));
    }
}

// Each name the page sends reads into its value and writes back the same;
// any other spelling is no kind (named back as sent) or no scope.
TEST(CheckWire, KindsAndScopesRoundTrip) {
    // The unknown rows cover a change of case, a trailing space, an empty name and "gf", which is
    // valid only as a scope.
    const std::pair<std::u16string, CheckKind> kinds[] = {
        {u"wenan", CheckKind::text},     {u"dyks", CheckKind::shortVideo},
        {u"chuantu", CheckKind::images}, {u"lianjie", CheckKind::productLink},
        {u"WENAN", CheckKind::unknown},  {u"wenan ", CheckKind::unknown},
        {u"", CheckKind::unknown},       {u"gf", CheckKind::unknown},
    };
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_EQ(checkKindFromWire(name), kind);
        const CheckRequest request = checkRequestFromWire(name, u"x", u"all");
        // An unknown kind has no wire name of its own, so the request carries the page's spelling
        // along: "WENAN" reads as unknown, is kept in unknownKindName and is named back as
        // "WENAN". For a known kind that field stays empty and the name comes from the kind
        // itself.
        EXPECT_EQ(toUtf8(kindNameAsSent(request.kind, request.unknownKindName)), toUtf8(name));
        EXPECT_EQ(toUtf8(request.unknownKindName), kind == CheckKind::unknown ? toUtf8(name) : "");
        if (kind != CheckKind::unknown) {
            EXPECT_EQ(toUtf8(checkKindWire(kind)), toUtf8(name));
        }
    }
    EXPECT_TRUE(checkKindWire(CheckKind::unknown).empty());

    // Unlike a kind, a scope that is not recognised is not remembered: "ALL" reads as none, and
    // none is written back as empty text, so the original spelling is gone after reading.
    const std::pair<std::u16string, CheckScope> scopes[] = {
        {u"all", CheckScope::all},         {u"gf", CheckScope::officialOnly},
        {u"my", CheckScope::personalOnly}, {u"ALL", CheckScope::none},
        {u"", CheckScope::none},           {u"wenan", CheckScope::none},
    };
    for (const auto& [name, scope] : scopes) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_EQ(checkScopeFromWire(name), scope);
        EXPECT_EQ(toUtf8(checkScopeWire(scope)), scope == CheckScope::none ? "" : toUtf8(name));
    }
}

// The arguments would navigate if they came under the name used in the command table, so an empty
// log can only be due to the function name. The second name differs from that one only in its
// capital letter, which shows that case counts. One recorder serves both calls because neither may
// write to it.
TEST(BridgeDispatch, OtherFunctionNamesAreIgnored) {
    RecordingActions actions;
    onScriptCall(BridgeCall{u"lygetjs", {u"nopen", u"x"}}, actions);
    onScriptCall(BridgeCall{u"Duroruvude", {u"nopen", u"x"}}, actions);
    EXPECT_TRUE(actions.log.empty());
}

}  // namespace
}  // namespace wg
