// The parts AppCore is made of: the analysis-index cache and the words a
// batch item is stored with.
#include <gtest/gtest.h>

#include <string>

#include "core/analysis_index_cache.h"
#include "core/batch_item.h"
#include "wordlib/word_library.h"

namespace wg {
namespace {

// Reuse is told from rebuilding by comparing what index() returns: an equal result means the kept
// index was handed out again, a different one that it was built anew. The steps build on each
// other, each comparing with the result of an earlier one, so their order matters.
TEST(AnalysisIndexCache, BuildsAgainOnlyWhenAListAnAllowPhraseOrTheScopeChanged) {
    WordLibrary library;
    library.replace(WordListId::OfficialGeneral, parseWordList(uR"([{"jixianci":"第一"}])"));
    AnalysisIndexCache cache(library);
    const auto first = cache.index(CheckKind::text, CheckScope::all);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.index(CheckKind::text, CheckScope::all), first) << "nothing changed";
    // Asking for another scope must not push out the first index; the next expectation asks for
    // the first scope again and gets the same one back.
    EXPECT_NE(cache.index(CheckKind::text, CheckScope::officialOnly), first) << "another scope";
    EXPECT_EQ(cache.index(CheckKind::text, CheckScope::all), first)
        << "the first scope is still kept";
    EXPECT_NE(cache.index(CheckKind::shortVideo, CheckScope::all), first) << "another edition";

    // The other edition's allow phrases leave this index alone.
    cache.replaceUserAllow(AllowListId::ShortVideo, uR"(["第一批"])");
    EXPECT_EQ(cache.index(CheckKind::text, CheckScope::all), first);

    cache.replaceUserAllow(AllowListId::General, uR"(["第一批"])");
    const auto allowed = cache.index(CheckKind::text, CheckScope::all);
    EXPECT_NE(allowed, first) << "a new allow phrase";
    EXPECT_EQ(cache.index(CheckKind::text, CheckScope::all), allowed);

    // The list is replaced on the library directly and the cache is not told, so index() itself
    // has to notice the change on its next call.
    library.replace(WordListId::PersonalGeneral, parseWordList(uR"([{"jixianci":"最"}])"));
    const auto relisted = cache.index(CheckKind::text, CheckScope::all);
    EXPECT_NE(relisted, allowed) << "a replaced list";

    // Lists, kind and scope are the same as for the previous index, so only the dropped phrases
    // can account for a new one.
    cache.forgetUserAllow();
    EXPECT_NE(cache.index(CheckKind::text, CheckScope::all), relisted)
        << "the user's phrases are gone";
}

TEST(AnalysisIndexCache, TheUsersPhrasesCountAndAnythingButAnArrayEmptiesThem) {
    WordLibrary library;
    library.replace(WordListId::OfficialGeneral, parseWordList(uR"([{"jixianci":"第一"}])"));
    AnalysisIndexCache cache(library);
    // The text holds the listed word 第一 inside the longer phrase 第一批, so allowing that phrase
    // changes the kind of the hit but does not remove it. Any number of hits other than one gives
    // "?", which fails each expectation below.
    const auto hitKind = [&] {
        const Json::Value doc =
            cache.document(CheckKind::text, u"wenan", CheckScope::all, u"第一批到货");
        return doc["hits"].size() == 1 ? doc["hits"][0]["kind"].asString() : std::string("?");
    };
    EXPECT_EQ(hitKind(), "exact");
    cache.replaceUserAllow(AllowListId::General, uR"(["第一批"])");
    EXPECT_EQ(hitKind(), "allowed");
    // Text that is not a JSON array does not leave the earlier phrases standing: 第一批 is no longer
    // allowed and the hit is exact again.
    cache.replaceUserAllow(AllowListId::General, u"第一批");  // one phrase a line is for files
    EXPECT_EQ(hitKind(), "exact");
}

// Each word is checked in both directions, from value to word and back. The words are part of what
// is stored, so a changed spelling would leave items saved under the old one unreadable.
TEST(BatchItemWords, KindsAndStatusesKeepTheWordsStoredFilesHold) {
    const struct {
        BatchItemKind kind;
        const char* word;
    } kinds[] = {{BatchItemKind::link, "lianjie"}, {BatchItemKind::picture, "chuantu"}};
    for (const auto& k : kinds) {
        EXPECT_EQ(batchItemKindName(k.kind), k.word);
        EXPECT_EQ(parseBatchItemKind(k.word), k.kind) << k.word;
    }
    const struct {
        BatchItemStatus status;
        const char* word;
    } statuses[] = {{BatchItemStatus::waiting, "waiting"},
                    {BatchItemStatus::running, "running"},
                    {BatchItemStatus::done, "done"},
                    {BatchItemStatus::failed, "failed"},
                    {BatchItemStatus::skipped, "skipped"}};
    for (const auto& s : statuses) {
        EXPECT_EQ(batchItemStatusName(s.status), s.word);
        EXPECT_EQ(parseBatchItemStatus(s.word), s.status) << s.word;
    }
    // Matching is exact: a capital letter, a trailing space or an empty word gives no value
    // instead of a default. "wenan" names a kind of check but not a kind of batch item, so it is
    // refused as well.
    for (const char* other : {"", "Done", "wenan", "done ", "idle"}) {
        EXPECT_FALSE(parseBatchItemKind(other)) << other;
        EXPECT_FALSE(parseBatchItemStatus(other)) << other;
    }
}

}  // namespace
}  // namespace wg
