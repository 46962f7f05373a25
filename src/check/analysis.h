#pragma once
// The richer analysis beside the plain check: every occurrence of a list word
// in a text, found also when it is disguised (full width, traditional
// characters, look-alike characters, other numeral forms, noise characters
// inserted between its characters), with its place in the original text, and
// with the occurrences that a safe phrase (an allow phrase) covers told apart.
// The plain check's result is unchanged and is carried along as `entries`.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_types.h"
#include "wordlib/word_library.h"

namespace wg {

// Why an occurrence is a variant; a set of bits.
enum VariantReason : std::uint8_t {
    reasonWidth = 1,        // full-width ASCII or the ideographic space
    reasonTraditional = 2,  // traditional characters
    reasonLookalike = 4,    // a look-alike character (蕞 for 最)
    reasonNumeral = 8,      // another numeral form (1, １, ①, 壹 for 一)
    reasonSeparator = 16,   // noise characters between the word's characters
};
// "width", "traditional", "lookalike", "numeral", "separator", in that order.
std::vector<std::string> reasonNames(std::uint8_t reasons);

enum class HitKind { exact, variant, allowed };
std::string_view hitKindName(HitKind kind);  // "exact", "variant", "allowed"

enum class ListSource { official, personal };
// Which edition of the lists an entry came from: "general" or "shortvideo".
enum class ListEdition { general, shortVideo };
std::string_view listEditionName(ListEdition edition);

// The most of a document the analysis takes (UTF-16 code units): beyond it
// a caller refuses the document with a clear error instead of running out of
// memory (the comparison form costs about 13 bytes a character).
inline constexpr std::size_t maxAnalysisChars = std::size_t{1} << 20;

struct AnalysisOptions {
    bool variants = true;  // false: only exact occurrences (ASCII case aside)
    bool entries = true;   // false: Result::entries stays empty (no plain check run)
    // The most hits a result lists; the rest are counted (Result::omitted,
    // and in Result::count when not allowed) but not listed.
    std::size_t maxHits = 10000;
};

// The lists an index searches.
struct AnalysisLists {
    // The edition's own lists; the plain check's entries come from these.
    WordListPtr official, personal;
    ListEdition edition = ListEdition::general;
    // Searched too, after the edition's own (a word in both is found once,
    // from the edition's own), hits marked as general; never in the entries.
    // Short-video copy is advertising as well.
    WordListPtr generalOfficial, generalPersonal;
};

// The words of one edition's two lists (official first, in list order, then
// personal; then the general lists when asked for) and the allow phrases,
// indexed once; immutable and shared by any number of threads.
class AnalysisIndex {
  public:
    static std::shared_ptr<const AnalysisIndex> build(const WordListPtr& official,
                                                      const WordListPtr& personal,
                                                      std::vector<std::u16string> allowPhrases,
                                                      CheckScope scope,
                                                      AnalysisOptions options = {});
    static std::shared_ptr<const AnalysisIndex> build(AnalysisLists lists,
                                                      std::vector<std::u16string> allowPhrases,
                                                      CheckScope scope,
                                                      AnalysisOptions options = {});
    virtual ~AnalysisIndex() = default;

    struct Hit {
        std::u16string word;   // the list word
        std::u16string found;  // the original text of the span
        // Code-point offsets into the input, end exclusive; UTF-16 offsets too.
        std::size_t start = 0, end = 0;
        std::size_t start16 = 0, end16 = 0;
        std::size_t line = 1, column = 1;  // 1-based; column counts code points
        HitKind kind = HitKind::exact;
        std::uint8_t reasons = 0;            // for variant (and allowed variant) occurrences
        std::u16string allowedBy;            // the allow phrase, for allowed occurrences
        const Json::Value* entry = nullptr;  // the list entry (fenlei, shuoming, tihuan)
        ListSource source = ListSource::official;
        ListEdition lists = ListEdition::general;
        // In a record (image and link checks): the field's key ("title",
        // "zhutu", ..., "images" for an image check), and for recognised
        // picture text the picture within its field and the line within the
        // picture, both from 1 (0: not in a picture).
        std::string field;
        std::size_t picture = 0, pictureLine = 0;
    };

    struct Result {
        std::vector<Hit> hits;    // in text order; allowed ones included
        std::size_t count = 0;    // hits that are not allowed, listed or not
        std::size_t omitted = 0;  // hits past AnalysisOptions::maxHits, not listed
        // The plain check's entries for the same text and scope.
        MatchedEntries entries;
    };

    // text: UTF-16 as the page has it (lone surrogates count as one code point).
    Result analyze(std::u16string_view text) const { return analyze(text, options().entries); }
    // Without the plain check when withEntries is false.
    virtual Result analyze(std::u16string_view text, bool withEntries) const = 0;
    virtual const AnalysisOptions& options() const = 0;
    // The plain check alone: Result::entries of analyze(text).
    virtual MatchedEntries plainEntries(std::u16string_view text) const = 0;
};

// Analyses what a check shows, by its kind: pasted and short-video copy
// whole; an image check's list and a link check's record part by part (each
// text field, each recognised line of each picture; addresses, failure texts
// and the no-text notice are not analysed), so no hit spans two parts.
// Offsets, lines and columns are into the whole text; maxHits holds for the
// whole text. A link record without its six fields is analysed whole.
// withEntries false: Result::entries stays empty (a caller that has the
// plain check already).
AnalysisIndex::Result analyzeShownText(const AnalysisIndex& index, CheckKind kind,
                                       std::u16string_view text, bool withEntries = true);

// The JSON document of a result:
// {"hits":[{"word","found","start","end","line","column","kind","reasons",
//   "allowedBy","fenlei","shuoming","tihuan","source","lists"}],"entries":[...],"count":N}
// A hit in a record part also has "field", and in a picture "picture" and
// "pictureLine".
// start/end are code-point offsets; with utf16 true each hit also has
// "start16"/"end16". A result with hits left out also has "truncated": true
// and "omitted": how many.
Json::Value analysisJson(const AnalysisIndex::Result& result, bool utf16 = false);

// The document for a text refused as too long (over maxAnalysisChars):
// {"error": "..."}, without hits, so that nobody reads it as a clean text.
Json::Value analysisTooLongJson(std::size_t length);

// Reads allow phrases: a JSON array of strings, or else one phrase a line
// (blank lines and surrounding white space dropped). A phrase with a control
// character or nothing visible is dropped: it could cover every occurrence.
// nullopt-like: returns
// false and leaves `phrases` empty when the text is neither.
bool parseAllowPhrases(std::string_view text, std::vector<std::u16string>& phrases);

}  // namespace wg
