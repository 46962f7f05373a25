// The allow-list API: the routes in this process on a database of the
// test's (two users), and once through the real service across a restart.

#include <gtest/gtest.h>
#include <json/value.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/routes/service.h"
#include "store_fixture.h"
#include "support/json_text.h"
#include "support/service_under_test.h"
#include "support/tmp_dir.h"

namespace wg::test {
namespace {

using namespace std::chrono_literals;
using service::Edition;

// Keeps the order of the reply, on which the tests rely when they compare whole lists or look at
// the last phrase.
std::vector<std::string> phrases(const Json::Value& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.asString());
    return out;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Two users in a database of the test's, and the allow routes serving it.
class AllowApiTest : public ::testing::Test {
  protected:
    // The store opens its file inside dir_, and context_ refers to the store, so the members have
    // to be declared in the order they have below. EXPECT is used because ASSERT returns from the
    // function, which a constructor does not allow.
    AllowApiTest() : store_(openStore(dir_ / "store.sqlite3")) {
        EXPECT_TRUE(store_->ensureUser(1, "ana", "ana-password-1", {}).has_value());
        EXPECT_TRUE(store_->ensureUser(2, "bo", "bo-password-1", {}).has_value());
        // Sessions come straight from the store, so these tests need no login route; the keys go
        // into the requests as loginkey.
        anaKey_ = store_->createSession({1, "ana"}).value().loginKey;
        boKey_ = store_->createSession({2, "bo"}).value().loginKey;
        service::registerAllowRoutes(server_, context_);
        service::registerWordRoutes(server_, context_);
        // Binding happens before the thread starts, so port_ is set before anything can read it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Requests should not start before the server runs; the 30 second bound keeps a server
        // that fails to start from hanging the fixture.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~AllowApiTest() override {
        // Stopping makes listen_after_bind return, so the join can finish. Both must happen before
        // the members go: the routes work on context_ and the store, and destroying a thread that
        // is still joinable ends the process.
        server_.stop();
        thread_.join();
    }

    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

    // Sends an add or a delete, depending on the path. The edition and the phrase are sent even
    // when empty, so that the service has to judge them.
    httplib::Result post(const std::string& path, const std::string& key,
                         const std::string& edition, const std::string& phrase,
                         const httplib::Headers& headers = {}) {
        httplib::Params params{{"edition", edition}, {"phrase", phrase}};
        // An empty key leaves the field out altogether, which is how the table below tests a
        // request without a loginkey.
        if (!key.empty()) params.emplace("loginkey", key);
        return client().Post(path, headers, params);
    }

    std::vector<std::string> list(const std::string& key, const std::string& edition) {
        auto res = client().Get("/jxc/app/api/allow?edition=" + edition + "&loginkey=" + key);
        if (!res || res->status != 200) {
            // ASSERT cannot be used in a function that returns a value, so the failure is recorded
            // and an empty list handed back; the caller runs on, but the test has failed.
            ADD_FAILURE() << "the list of " << edition << " did not come";
            return {};
        }
        return phrases(parseJson(res->body));
    }

    // Rows 1 … <count> for a user's edition, written straight into the
    // database file by `insertSql` (?1 user, ?2 edition, ?3 count).
    void fillRows(const char* insertSql, std::int64_t userId, const char* edition,
                  std::size_t count) {
        // A second connection to the file the store has open. The rows go past the service's own
        // checks, which is how a test can start just below the limit or beyond it.
        sqlite3* db = nullptr;
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "store.sqlite3").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_prepare_v2(db, insertSql, -1, &insert, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_bind_int64(insert, 1, userId);
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the text must live
        // until the statement has run; the callers pass literals.
        sqlite3_bind_text(insert, 2, edition, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(count));
        // An INSERT gives back no rows, so a single step runs it to the end, and the rows are
        // committed together.
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        // The statement has to go first: sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    // Phrases 短语1 … 短语<count> in a user's allow list.
    void fillAllowList(std::int64_t userId, const char* edition, std::size_t count) {
        // The recursion starts at 1 and adds a row while i is below the count: for 3 it yields 1,
        // 2, 3. The count must be at least 1, since the first row comes without a test.
        fillRows(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3) "
            "INSERT INTO allowed_phrases (user_id, edition, phrase) "
            "SELECT ?1, ?2, '短语' || i FROM n",
            userId, edition, count);
    }
    // Entries 词1 … 词<count> in a user's personal list.
    void fillPersonalList(std::int64_t userId, const char* edition, std::size_t count) {
        fillRows(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3) "
            "INSERT INTO entries (user_id, edition, jixianci, fenlei, shuoming, tihuan) "
            "SELECT ?1, ?2, '词' || i, '', '', '' FROM n",
            userId, edition, count);
    }

    // Serves both the add and the delete route. fenlei and tihuan are left out, and the answer to
    // an add is expected to show them as empty strings.
    httplib::Result postWord(const std::string& path, const std::string& key,
                             const std::string& edition, const std::string& word) {
        return client().Post(
            path,
            httplib::Params{
                {"loginkey", key}, {"edition", edition}, {"jixianci", word}, {"shuoming", "说明"}});
    }

    // Counts the entries the route hands out, which for a list above the cap is fewer than the
    // table holds.
    std::size_t personalCount(const std::string& key, const std::string& edition) {
        auto res = client().Get("/jxc/app/api/words?edition=" + edition + "&loginkey=" + key);
        if (!res || res->status != 200) {
            ADD_FAILURE() << "the personal list of " << edition << " did not come";
            return 0;
        }
        return parseJson(res->body).size();
    }

    // Members are destroyed in reverse order: the context goes before the store it refers to, and
    // the store before the directory that holds its file.
    TempDir dir_;
    std::unique_ptr<service::Store> store_;
    service::OfficialLists lists_;
    // The lambda gives a fixed date in place of the clock.
    service::ServiceContext context_{
        *store_, lists_, [] { return std::string("2026-1-5"); }, {}, {}};
    service::HttpServer server_;
    std::thread thread_;
    int port_ = 0;
    std::string anaKey_;
    std::string boKey_;
};

// One script of requests; each step sees the lists the steps before it left.
TEST_F(AllowApiTest, PhrasesAreCheckedAndKeptPerUserAndEdition) {
    // 100 characters but 300 bytes, as 最 takes three bytes in UTF-8. The table expects this to be
    // accepted and one more "x" to be refused, so the limit has to count characters.
    const std::string longest = repeat("最", 100);
    // Both kinds of quote and a piece of SQL must come back unchanged, which needs the phrase
    // bound as a value in the statement and escaped in the JSON.
    const std::string literal = "第\"一\"次'; DROP TABLE allowed_phrases; --";
    const std::string unknownKey(64, '0');
    enum Route { Get, Add, Delete };
    // Phrases are expected to be trimmed on the way in: " \t最近\r\n" is kept as 最近, so adding 最近
    // next is a duplicate, and " 最近\n" deletes it. A successful add or delete answers with the
    // whole list in the order of adding, so a refused phrase that had slipped in would show up in
    // a later step.
    const struct {
        Route route;
        std::string key;
        std::string edition;
        // A std::string because one phrase holds a NUL, where a C string would end. That step
        // gives the length itself: 3 bytes for 最, 1 for the NUL and 3 for 近 make 7.
        std::string phrase;
        int status;
        std::string answer;  // the error, or the list after the step joined by "|"
    } steps[] = {
        {Get, anaKey_, "general", "", 200, ""},
        {Add, anaKey_, "general", " \t最近\r\n", 200, "最近"},
        {Add, anaKey_, "general", "最近", 409, "phrase is already in this list"},
        {Add, anaKey_, "general", literal, 200, "最近|" + literal},
        {Add, anaKey_, "general", "", 400, "phrase must not be empty"},
        {Add, anaKey_, "general", " \r\n\t ", 400, "phrase must not be empty"},
        {Add, anaKey_, "general", longest + "x", 400, "phrase is longer than 100 characters"},
        {Add, anaKey_, "general", longest, 200, "最近|" + literal + "|" + longest},
        {Add, anaKey_, "general", "\xff\xfe", 400, "text must be UTF-8"},
        {Add, anaKey_, "general", "最近\xe6\x9c", 400, "text must be UTF-8"},  // cut short
        {Add, anaKey_, "general", "\xed\xa0\x80", 400, "text must be UTF-8"},  // a surrogate
        // Nothing visible, or a control character: not a phrase anyone can see or mean.
        {Add, anaKey_, "general", "\u3000\u3000", 400, "phrase must hold a visible character"},
        {Add, anaKey_, "general", "\u00a0\u200b\u200d\ufeff", 400,
         "phrase must hold a visible character"},
        {Add, anaKey_, "general", std::string("最\0近", 7), 400,
         "phrase must not hold control characters"},
        {Add, anaKey_, "general", "最\x1b近", 400, "phrase must not hold control characters"},
        {Add, anaKey_, "general", "最\u0085近", 400, "phrase must not hold control characters"},
        {Add, anaKey_, "everything", "第一次", 400, "edition must be general or shortvideo"},
        {Add, unknownKey, "general", "第一次", 401, "invalid loginkey"},
        {Add, "", "general", "第一次", 401, "invalid loginkey"},
        {Get, unknownKey, "general", "", 401, "invalid loginkey"},
        {Get, anaKey_, "", "", 400, "edition must be general or shortvideo"},
        // Each edition and each user has a list of its own.
        {Get, anaKey_, "shortvideo", "", 200, ""},
        {Add, anaKey_, "shortvideo", "最近", 200, "最近"},
        {Get, boKey_, "general", "", 200, ""},
        {Add, boKey_, "general", "最近", 200, "最近"},
        {Delete, boKey_, "general", literal, 404, "phrase is not in this list"},
        {Delete, anaKey_, "general", " 最近\n", 200, literal + "|" + longest},
        {Delete, anaKey_, "general", "最近", 404, "phrase is not in this list"},
        {Delete, anaKey_, "general", "第一次", 404, "phrase is not in this list"},
        {Delete, unknownKey, "general", longest, 401, "invalid loginkey"},
        {Delete, anaKey_, "all", longest, 400, "edition must be general or shortvideo"},
        {Get, anaKey_, "shortvideo", "", 200, "最近"},
        {Get, boKey_, "general", "", 200, "最近"},
        {Get, anaKey_, "general", "", 200, literal + "|" + longest},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        // Steps are counted from 1, so a failure names the row by its place in the table.
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.edition + " / " + s.phrase);
        // Called on the spot, so that one expression picks the request; Get is the default branch.
        httplib::Result res = [&] {
            switch (s.route) {
                case Add:
                    return post("/jxc/app/api/allow", s.key, s.edition, s.phrase);
                case Delete:
                    return post("/jxc/app/api/allow/delete", s.key, s.edition, s.phrase);
                default:
                    return client().Get("/jxc/app/api/allow?edition=" + s.edition +
                                        "&loginkey=" + s.key);
            }
        }();
        // Without a response there is no status or body to read, so the test has to stop here.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, s.status) << res->body;
        // Checked for refusals as well: errors must be JSON in UTF-8 just like lists.
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        const Json::Value body = parseJson(res->body);
        if (s.status == 200) {
            std::string joined;
            // The bar goes in from the second phrase on: two phrases a and b give "a|b", and an
            // empty list gives "".
            for (const auto& p : phrases(body)) joined += (joined.empty() ? "" : "|") + p;
            // A null body or an empty object would join to "" too, so the type needs a check of
            // its own.
            EXPECT_TRUE(body.isArray());
            EXPECT_EQ(joined, s.answer);
        } else {
            EXPECT_EQ(body["error"].asString(), s.answer);
        }
    }
    // The one list that no step has touched: phrases written to the wrong user or edition could
    // show here.
    EXPECT_TRUE(list(boKey_, "shortvideo").empty());
}

TEST_F(AllowApiTest, ChangesFromAnotherSiteAreRefused) {
    // An origin includes the port, so the accepted value must name the one this server was given.
    const std::string own = "http://127.0.0.1:" + std::to_string(port_);
    // Browsers send "null" for an origin they will not name, such as a sandboxed frame's.
    // "same-site" is refused too because it also covers other ports and subdomains. The other
    // tests send neither header and are served, so a missing header is no ground for refusal.
    const struct {
        const char* header;
        std::string value;
        bool refused;
    } cases[] = {
        {"Origin", "http://evil.example", true},
        {"Origin", "null", true},
        {"Sec-Fetch-Site", "cross-site", true},
        {"Sec-Fetch-Site", "same-site", true},
        {"Origin", own, false},
        {"Sec-Fetch-Site", "same-origin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + ": " + c.value);
        const httplib::Headers headers{{c.header, c.value}};
        auto added = post("/jxc/app/api/allow", anaKey_, "general", "最近", headers);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->status, c.refused ? 403 : 200) << added->body;
        // Looks at the list as well as the status, since a refusal must also leave the data alone.
        EXPECT_EQ(list(anaKey_, "general").size(), c.refused ? 0u : 1u);

        // Puts the phrase in place through the store, so the delete below has something to remove
        // even when the add was refused. After an accepted add it is there already, and the call
        // must still return a value.
        EXPECT_TRUE(
            store_->addAllowedPhrase(1, Edition::General, "最近", service::kMaxAllowedPhrases)
                .has_value());
        auto removed = post("/jxc/app/api/allow/delete", anaKey_, "general", "最近", headers);
        ASSERT_TRUE(removed);
        EXPECT_EQ(removed->status, c.refused ? 403 : 200) << removed->body;
        EXPECT_EQ(list(anaKey_, "general").size(), c.refused ? 1u : 0u);
        // Leaves the list empty for the next case, whose add would otherwise meet a duplicate.
        // After an accepted delete there is nothing left to remove, which must not count as a
        // store error.
        EXPECT_TRUE(store_->removeAllowedPhrase(1, Edition::General, "最近").has_value());
    }
}

TEST_F(AllowApiTest, AFullListTakesNoMorePhrases) {
    const std::size_t limit = service::kMaxAllowedPhrases;
    // All but one of the phrases in one statement: a request each would
    // spend most of the test waiting for the disk.
    fillAllowList(1, "general", limit - 1);
    // Shows that the service sees rows written over another connection, before the test builds on
    // them.
    ASSERT_EQ(list(anaKey_, "general").size(), limit - 1);

    auto last = post("/jxc/app/api/allow", anaKey_, "general", "最后一个");
    ASSERT_TRUE(last);
    // The answer can hold the whole list, so a failure prints just its first 200 bytes.
    ASSERT_EQ(last->status, 200) << last->body.substr(0, 200);
    EXPECT_EQ(parseJson(last->body).size(), limit);

    auto over = post("/jxc/app/api/allow", anaKey_, "general", "再多一个");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 400);
    EXPECT_EQ(parseJson(over->body)["error"].asString(),
              "this list already holds 2000 phrases, the most it may hold");
    // 短语1 comes from the fill. The list is full and the phrase is a duplicate, and the duplicate
    // must win: 409, not the 400 for a full list.
    auto duplicate = post("/jxc/app/api/allow", anaKey_, "general", "短语1");
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->status, 409);
    EXPECT_EQ(list(anaKey_, "general").size(), limit);

    // The limit is per list: the other edition and the other user still take phrases.
    auto otherEdition = post("/jxc/app/api/allow", anaKey_, "shortvideo", "再多一个");
    ASSERT_TRUE(otherEdition);
    EXPECT_EQ(otherEdition->status, 200);
    auto otherUser = post("/jxc/app/api/allow", boKey_, "general", "再多一个");
    ASSERT_TRUE(otherUser);
    EXPECT_EQ(otherUser->status, 200);

    // Room made is room to add.
    auto removed = post("/jxc/app/api/allow/delete", anaKey_, "general", "短语7");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    auto again = post("/jxc/app/api/allow", anaKey_, "general", "再多一个");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    const auto general = list(anaKey_, "general");
    // One removed and one added leaves the size at the limit. This has to stop the test on a
    // mismatch, as back() below needs a list that is not empty.
    ASSERT_EQ(general.size(), limit);
    // New phrases go to the end; the place of the removed 短语7 is not filled again.
    EXPECT_EQ(general.back(), "再多一个");
}

// 200,000 entries once made one list a gigabyte to send, and every entry
// added sent the whole list back.
TEST_F(AllowApiTest, APersonalListIsCappedAndChangesAreAnsweredWithoutTheList) {
    const std::size_t limit = service::kMaxPersonalEntries;
    fillPersonalList(1, "general", limit - 1);

    // The spaces around the word must be gone in the answer below.
    auto last = postWord("/jxc/app/api/words", anaKey_, "general", " 最后一个 ");
    ASSERT_TRUE(last);
    ASSERT_EQ(last->status, 200) << last->body.substr(0, 200);
    // The answer carries the new entry and the count, 1999 + 1 = 2000, but not the list. Comparing
    // parsed values makes member order and white space irrelevant, while an extra member would
    // still fail.
    EXPECT_EQ(parseJson(last->body), parseJson(R"({"added":{"jixianci":"最后一个","fenlei":"",
        "shuoming":"说明","tihuan":""},"count":2000})"));

    // The first two cases meet the full list and must be told apart: a new word gets 400, one
    // already there 409. The last two show that the cap counts per edition and per user. A null
    // error marks a case that must succeed.
    const struct {
        const char* name;
        std::string key;
        const char* edition;
        const char* word;
        int status;
        const char* error;
    } cases[] = {
        {"full", anaKey_, "general", "再多一个", 400,
         "this list already holds 2000 entries, the most it may hold"},
        {"duplicate in a full list", anaKey_, "general", "词7", 409,
         "jixianci is already in this list"},
        {"the other edition", anaKey_, "shortvideo", "再多一个", 200, nullptr},
        {"the other user", boKey_, "general", "再多一个", 200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = postWord("/jxc/app/api/words", c.key, c.edition, c.word);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body.substr(0, 200);
        if (c.error) {
            EXPECT_EQ(parseJson(res->body)["error"].asString(), c.error);
        }
    }
    EXPECT_EQ(personalCount(anaKey_, "general"), limit);

    // Room made is room to add.
    auto removed = postWord("/jxc/app/api/words/delete", anaKey_, "general", "词7");
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->status, 200);
    // The answer to a delete names the word and the new count, 2000 - 1 = 1999, again without the
    // list.
    EXPECT_EQ(parseJson(removed->body), parseJson(R"({"removed":"词7","count":1999})"));
    auto again = postWord("/jxc/app/api/words", anaKey_, "general", "再多一个");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(personalCount(anaKey_, "general"), limit);
}

TEST_F(AllowApiTest, AListOverTheCapFromBeforeIsReadOnlyUpToIt) {
    // Written past the routes, because adding through them stops at the cap. With a cap of 2000
    // this makes 2500 rows.
    fillPersonalList(2, "general", service::kMaxPersonalEntries + 500);
    EXPECT_EQ(personalCount(boKey_, "general"), service::kMaxPersonalEntries);
    // Asked for 10 entries, the store must give the first ten, ending in 词10, so a limit cuts off
    // the newest entries and keeps the oldest.
    EXPECT_EQ(store_->entries(2, Edition::General, 10).value().back().word, "词10");
}

// Whoever reads the database does not stop the service from writing to it.
TEST_F(AllowApiTest, AReaderOfTheDatabaseHoldsUpNoChange) {
    fillPersonalList(1, "general", 10);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "store.sqlite3").c_str(), &reader), SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT jixianci FROM entries", -1, &rows, nullptr),
              SQLITE_OK);
    // One of ten rows has been fetched and the statement is left open, so its read transaction
    // lasts through the writes below. With a rollback journal this read lock would keep a writer
    // from committing; write-ahead logging lets both go on.
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);  // a read under way

    // Called on the store directly, on its own connection. The writes also touch the sessions,
    // since SQLite locks the database file as a whole rather than single tables.
    EXPECT_EQ(store_->addEntry(1, Edition::General, {"新词", "", "", ""}, 2000).value(),
              service::AddResult::Added);
    EXPECT_TRUE(store_->removeEntry(1, Edition::General, "词3").value());
    EXPECT_TRUE(store_->createSession({2, "bo"}).has_value());
    // Ten from the fill, plus 新词, minus 词3: both changes have to be in place to come back to 10.
    EXPECT_EQ(store_->entryCount(1, Edition::General).value(), 10u);

    // Finalizing ends the read, and the connection can be closed after that.
    sqlite3_finalize(rows);
    sqlite3_close(reader);
}

// Takes a wait status. The exit code means something just for a process that exited by itself, so
// that is tested first; one ended by a signal counts as not clean.
bool exitedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AllowService, ListsSurviveARestartOfTheService) {
    TempDir tmp;
    // Both runs get the same arguments, so the second start meets a data directory where the demo
    // user already exists.
    const std::vector<std::string> args{"--demo-password", "demo-password-1"};
    // An optional lets one variable hold the first run, be emptied, and then hold the second.
    std::optional<ServiceUnderTest> service;
    service.emplace(tmp / "data", args);
    auto login = service->client().Post(
        "/jxc/app/api/login", httplib::Params{{"name", "demo"}, {"password", "demo-password-1"}});
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    // Used again after the restart without another login, so the session has to survive as well as
    // the lists.
    const std::string key = parseJson(login->body)["loginKey"].asString();
    // The first pair spells out the type for the two after it.
    for (const auto& [edition, phrase] :
         {std::pair{"general", "第一次"}, {"general", "最近"}, {"shortvideo", "首发"}}) {
        auto res = service->client().Post(
            "/jxc/app/api/allow",
            httplib::Params{{"loginkey", key}, {"edition", edition}, {"phrase", phrase}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    }
    // The first run must have ended before the next one starts on the same data directory.
    EXPECT_TRUE(exitedCleanly(service->stop()));
    service.reset();

    service.emplace(tmp / "data", args);
    auto get = [&](const std::string& edition) {
        auto res =
            service->client().Get("/jxc/app/api/allow?edition=" + edition + "&loginkey=" + key);
        EXPECT_TRUE(res && res->status == 200);
        // The check above does not stop the lambda, so a missing response must not be read here.
        return res ? phrases(parseJson(res->body)) : std::vector<std::string>{};
    };
    // The order of adding has to survive too, not just the phrases.
    EXPECT_EQ(get("general"), (std::vector<std::string>{"第一次", "最近"}));
    EXPECT_EQ(get("shortvideo"), std::vector<std::string>{"首发"});
    EXPECT_TRUE(exitedCleanly(service->stop()));
}

}  // namespace
}  // namespace wg::test
