// The reference service, tested as a running program over HTTP.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "common/text.h"
#include "support/json_text.h"
#include "support/service_under_test.h"
#include "support/tmp_dir.h"
#include "wordlib/library_crypto.h"

namespace wg::test {
namespace {

constexpr const char* kPassword = "correct horse 7";
// Part of the key of the word libraries. The service is started with this day and decryptMember
// uses it too, so the tests do not depend on the day they run; month and day have no leading
// zeros.
constexpr const char* kDate = "2026-1-5";
// Without a leading ? or &, so that the tests can put it first or after other parameters.
constexpr const char* kMarker = "app=lychaciapp&bb=v1.2";

Json::Value readJsonFile(const std::string& name) {
    std::ifstream in(std::string(WORDGUARD_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return parseJson(ss.str());
}

// One list member of a word-library reply, decrypted as the program does.
std::string decryptMember(const Json::Value& reply, const char* member, const char* date = kDate) {
    // The key is derived here from id and day, not taken from the reply, although the reply has
    // keyStr and ivkey members. 10001 is the id that demo signs in with.
    const LibraryKey key = deriveLibraryKey("10001", date);
    return toUtf8(decryptLibraryText(toUtf16(reply[member].asString()), key));
}

// Keeps order and duplicates, because callers look at a fixed position or count how often a word
// occurs.
std::vector<std::string> words(const Json::Value& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["jixianci"].asString());
    return out;
}

// Takes a wait status, not an exit code. WEXITSTATUS means something only after WIFEXITED, so the
// order counts, and an end by signal is not clean.
bool exitedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each test gets its own directory and service process, so nothing one test adds, deletes or locks
// reaches the next. The helpers go through HTTP and take the current service_ anew at each call,
// which lets a test restart the service halfway.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { start(kPassword); }

    // A service that crashed during the test is caught here by its exit status, even when the
    // test's own checks passed. service_ is empty if a restart got no further than reset.
    void TearDown() override {
        if (service_) {
            EXPECT_TRUE(exitedCleanly(service_->stop()))
                << "the service did not end cleanly on SIGTERM";
        }
    }

    // Uses the same data directory at each call, so what is stored there outlives a restart.
    // emplace ends a former service object first, if there is one.
    void start(const std::string& password) {
        service_.emplace(tmp_ / "data",
                         std::vector<std::string>{"--demo-password", password, "--date", kDate});
    }

    // The old process has ended and its object is gone before the new one opens the same data
    // directory. Login keys stay valid only if the password is the one used before.
    void restart(const std::string& password) {
        EXPECT_TRUE(exitedCleanly(service_->stop()));
        service_.reset();
        start(password);
    }

    httplib::Client client() { return service_->client(); }

    httplib::Result apiLogin(const std::string& name, const std::string& password) {
        return client().Post("/jxc/app/api/login",
                             httplib::Params{{"name", name}, {"password", password}});
    }

    // Makes a new session at each call. A failure is recorded and an empty key returned, since
    // ASSERT cannot be used in a function with a return value.
    std::string login(const std::string& password = kPassword) {
        auto res = apiLogin("demo", password);
        if (!res || res->status != 200) {
            ADD_FAILURE() << "sign-in failed";
            return {};
        }
        return parseJson(res->body)["loginKey"].asString();
    }

    // Does not check the status, so that it also serves requests answered with an error object. No
    // answer at all is a failure and gives a null value.
    Json::Value getJson(const std::string& path) {
        auto res = client().Get(path);
        if (!res) {
            ADD_FAILURE() << "no answer for " << path;
            return {};
        }
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
        return parseJson(res->body);
    }

    // For a valid key the reply holds the four word lists encrypted, to be read with
    // decryptMember; for a refused one it holds error.
    Json::Value library(const std::string& key) {
        return getJson("/jxc/app/appget.html?typs=getciku&loginkey=" + key);
    }

    // Declared before service_, so the directory outlives the service that works in it.
    TempDir tmp_;
    std::optional<ServiceUnderTest> service_;
};

TEST_F(ServiceTest, SignInApiAcceptsOnlyTheRightPassword) {
    struct Case {
        const char* name;
        const char* password;
        int status;
    };
    // Names are matched with their case, and an empty password is a malformed request (400), not a
    // wrong one (401). Two wrong passwords for demo stay below the five failures after which a
    // name has to wait, so the last row can still succeed.
    const Case cases[] = {
        {"demo", "wrong", 401},   {"demo", "correct horse", 401},  // a prefix of the password
        {"Demo", kPassword, 401}, {"nobody", kPassword, 401},
        {"demo", "", 400},        {"demo", kPassword, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        auto res = apiLogin(c.name, c.password);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const Json::Value body = parseJson(res->body);
        if (c.status == 200) {
            EXPECT_EQ(body["userId"].asString(), "10001");
            EXPECT_EQ(body["loginKey"].asString().size(), 64u);
        } else {
            EXPECT_TRUE(body["error"].isString());
            EXPECT_FALSE(body.isMember("loginKey"));
        }
    }
    EXPECT_NE(login(), login()) << "each sign-in is a session of its own";
}

TEST_F(ServiceTest, SignInFormSetsTheSessionCookieOnlyForTheRightPassword) {
    // A refused sign-in goes back to the form, which shows the error; the
    // name is not carried along.
    for (const auto& name :
         {std::string("demo"), std::string("\"><script>alert(1)</script>"), std::string()}) {
        SCOPED_TRACE(name);
        auto bad =
            client().Post("/jxc/app/login", httplib::Params{{"name", name}, {"password", "wrong"}});
        ASSERT_TRUE(bad);
        // 303 makes the browser fetch the next page with GET, so a reload does not send the
        // password again.
        EXPECT_EQ(bad->status, 303);
        EXPECT_EQ(bad->get_header_value("Location"), "/jxc/app/login?failed=1");
        EXPECT_FALSE(bad->has_header("Set-Cookie"));
    }

    auto good =
        client().Post("/jxc/app/login", httplib::Params{{"name", "demo"}, {"password", kPassword}});
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 303);
    EXPECT_EQ(good->get_header_value("Location"), "/jxc/app/init");
    const std::string cookie = good->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.rfind("wgsession=", 0), 0u) << cookie;
    // HttpOnly keeps the key from page scripts, SameSite=Lax keeps the cookie out of posts coming
    // from other sites, and Path=/ makes it valid for all paths.
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
    EXPECT_NE(cookie.find("Path=/"), std::string::npos);
}

TEST_F(ServiceTest, FailedSignInsMakeTheNameWaitOnBothSignInRoutes) {
    // Five failures are each answered with a plain 401; the wait begins with the sixth request.
    // ASSERT, because the rest means nothing if the count is off.
    for (int i = 0; i < 5; ++i) {
        auto res = apiLogin("demo", "wrong");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 401) << "failure " << i + 1;
    }
    // -1 for a missing header fails the lower bounds below, instead of std::stoi throwing on an
    // empty string.
    auto retryAfter = [](const httplib::Result& res) {
        return res->has_header("Retry-After") ? std::stoi(res->get_header_value("Retry-After"))
                                              : -1;
    };
    // The right password must get the same answer as the wrong one, so that the reply does not
    // give away which of them was right.
    for (const char* password : {"wrong", kPassword}) {
        SCOPED_TRACE(password);
        auto res = apiLogin("demo", password);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 429);
        EXPECT_GE(retryAfter(res), 1);
        EXPECT_LE(retryAfter(res), 60);
        EXPECT_TRUE(parseJson(res->body)["error"].isString());
        EXPECT_FALSE(parseJson(res->body).isMember("loginKey"));
    }
    // The form counts against the same name, and says so on a page.
    auto form =
        client().Post("/jxc/app/login", httplib::Params{{"name", "demo"}, {"password", kPassword}});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 429);
    EXPECT_GE(retryAfter(form), 1);
    EXPECT_EQ(form->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(form->body.find("登录失败次数过多"), std::string::npos);
    EXPECT_FALSE(form->has_header("Set-Cookie"));
}

TEST_F(ServiceTest, StateChangingRoutesRefuseRequestsFromOtherSites) {
    const std::string port = std::to_string(service_->port());
    // Scheme, address and port, with no slash at the end, which is how browsers write an Origin.
    // The port is known only once the service runs, so the table is built here.
    const std::string own = "http://127.0.0.1:" + port;
    using Header = std::optional<std::string>;
    // Without an Origin, Sec-Fetch-Site decides: absent, same-origin and none pass, the other
    // values are refused, an unknown one too. With an Origin, host and port must match exactly, so
    // a neighbouring port, the host's other name or a trailing slash is refused, and cross-site
    // refuses even a matching one. The scheme may differ.
    const struct {
        Header origin;
        Header fetchSite;
        bool refused;
    } cases[] = {
        {{}, {}, false},  // the program, command-line clients
        {{}, "same-origin", false},
        {{}, "none", false},
        {{}, "same-site", true},
        {{}, "cross-site", true},
        {own, {}, false},
        {own, "same-origin", false},
        {own, "same-site", false},
        {own, "cross-site", true},
        {"http://evil.example", {}, true},
        {"http://evil.example", "same-origin", true},
        {"null", {}, true},
        {"http://127.0.0.1:" + std::to_string(service_->port() + 1), {}, true},
        {"http://localhost:" + port, {}, true},
        {own + ".evil.example", {}, true},
        {own + "/", {}, true},
        {"https://127.0.0.1:" + port, {}, false},  // a TLS proxy in front, same address
        {{}, "cross-site-or-whatever", true},
    };
    // Each route with a request it answers without changing anything.
    const struct {
        const char* path;
        httplib::Params params;
        // The answer once the origin check is passed. None of them is 403, so that status can come
        // from the check alone. Seven rows per route are let through, more than the five failures
        // allowed, so an empty password must not count towards the wait.
        int allowedStatus;
    } routes[] = {
        {"/jxc/app/login", {{"name", "demo"}, {"password", ""}}, 303},
        {"/jxc/app/api/login", {{"name", "demo"}, {"password", ""}}, 400},
        {"/jxc/app/logout", {}, 303},
        {"/jxc/app/api/words",
         {{"loginkey", std::string(64, '0')}, {"edition", "general"}, {"jixianci", "新词"}},
         401},
        {"/jxc/app/api/words/delete",
         {{"loginkey", std::string(64, '0')}, {"edition", "general"}, {"jixianci", "新词"}},
         401},
    };
    for (const auto& route : routes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(route.path) + " Origin " + c.origin.value_or("(none)") +
                         ", Sec-Fetch-Site " + c.fetchSite.value_or("(none)"));
            httplib::Headers headers;
            // An absent value leaves the header out, which is not the same as sending it empty.
            if (c.origin) headers.emplace("Origin", *c.origin);
            if (c.fetchSite) headers.emplace("Sec-Fetch-Site", *c.fetchSite);
            auto res = client().Post(route.path, headers, route.params);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.refused ? 403 : route.allowedStatus);
            if (c.refused && std::string(route.path).find("/api/") != std::string::npos) {
                EXPECT_TRUE(parseJson(res->body)["error"].isString());
            }
        }
    }
}

TEST_F(ServiceTest, SignOutIsAPostFromTheServicesOwnPages) {
    const std::string key = login();
    const httplib::Headers cookie{{"Cookie", "wgsession=" + key}};
    // Asks the service itself, with the same cookie, so it shows whether the session lives on,
    // whatever the replies would do to a browser's cookie. No answer counts as signed out.
    auto signedIn = [&] {
        auto res = client().Get("/jxc/app/api/session", cookie);
        return res && parseJson(res->body)["signedIn"].asBool();
    };

    // A link or an image on any page is a GET: it signs nobody out.
    auto get = client().Get("/jxc/app/logout", cookie);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->get_header_value("Allow"), "POST");
    EXPECT_FALSE(get->has_header("Set-Cookie"));
    EXPECT_TRUE(signedIn());

    // Carries the valid cookie, so the refusal can rest on the two headers alone.
    httplib::Headers fromElsewhere = cookie;
    fromElsewhere.emplace("Origin", "http://evil.example");
    fromElsewhere.emplace("Sec-Fetch-Site", "cross-site");
    auto forged = client().Post("/jxc/app/logout", fromElsewhere, httplib::Params{});
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    EXPECT_TRUE(signedIn());

    httplib::Headers fromOwnPage = cookie;
    fromOwnPage.emplace("Origin", "http://127.0.0.1:" + std::to_string(service_->port()));
    fromOwnPage.emplace("Sec-Fetch-Site", "same-origin");
    auto out = client().Post("/jxc/app/logout", fromOwnPage, httplib::Params{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303);
    EXPECT_EQ(out->get_header_value("Location"), "/jxc/app/login");
    // Max-Age=0 makes the browser drop its cookie. The checks after it use the old key again: the
    // session must have ended on the service too, for the cookie as well as for the login key.
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_FALSE(signedIn());
    EXPECT_TRUE(library(key)["error"].isString());
}

TEST_F(ServiceTest, WordLibrariesDecryptUnderTheKeyOfUserAndDate) {
    const Json::Value reply = library(login());
    // By the checks below, gfck and gfdyck are the official lists for general and short video,
    // grck and grdyck the personal ones.
    for (const char* member : {"gfck", "grck", "gfdyck", "grdyck", "keyStr", "ivkey"}) {
        EXPECT_TRUE(reply[member].isString()) << member;
    }

    const Json::Value general = parseJson(decryptMember(reply, "gfck"));
    EXPECT_EQ(general.size(), 390u);
    EXPECT_EQ(general, readJsonFile("official-general.json"));
    EXPECT_EQ(parseJson(decryptMember(reply, "gfdyck")), readJsonFile("official-shortvideo.json"));

    const Json::Value personal = parseJson(decryptMember(reply, "grck"));
    const Json::Value personalShort = parseJson(decryptMember(reply, "grdyck"));
    ASSERT_EQ(personal.size(), 3u);
    ASSERT_EQ(personalShort.size(), 2u);
    // Both official lists go into one, so a personal word of either edition is checked against
    // both.
    std::vector<std::string> official = words(general);
    for (const auto& w : words(readJsonFile("official-shortvideo.json"))) official.push_back(w);
    for (const auto* list : {&personal, &personalShort}) {
        for (const auto& entry : *list) {
            const std::string word = entry["jixianci"].asString();
            EXPECT_FALSE(word.empty());
            EXPECT_EQ(std::count(official.begin(), official.end(), word), 0)
                << word << " is an official word";
            for (const char* m : {"fenlei", "shuoming", "tihuan"})
                EXPECT_TRUE(entry[m].isString()) << m;
        }
    }

    // Under the key of another day the same text is no list at all.
    EXPECT_EQ(decryptMember(reply, "gfck", "2026-1-6").find("jixianci"), std::string::npos);
}

TEST_F(ServiceTest, AppgetAnswersUnknownKeysAndRequestsWithAnErrorObject) {
    const std::string key = login();
    // Has the length of a real key, so that it fails because no session has it, not for its form.
    const std::string otherKey(64, 'a');
    // The key one character short and one too long must fail as well, so a key is matched whole
    // and not by its beginning. A valid key does not help when typs is missing or unknown.
    const struct {
        std::string query;
    } cases[] = {
        {"typs=getciku&loginkey="},
        {"typs=getciku"},
        {"typs=getciku&loginkey=" + otherKey},
        {"typs=getciku&loginkey=" + key.substr(0, 63)},
        {"typs=getciku&loginkey=" + key + "x"},
        {"typs=getocrtoken&loginkey=' OR '1'='1"},
        {"typs=getocrtoken&loginkey=" + otherKey},
        {"typs=nothing&loginkey=" + key},
        {"loginkey=" + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Json::Value reply = getJson("/jxc/app/appget.html?" + c.query);
        EXPECT_TRUE(reply["error"].isString());
        for (const char* member : {"gfck", "grck", "token"})
            EXPECT_FALSE(reply.isMember(member)) << member;
    }
    EXPECT_EQ(getJson("/jxc/app/appget.html?typs=getciku&loginkey=" + otherKey)["error"].asString(),
              "invalid loginkey");
}

TEST_F(ServiceTest, OcrTokenBelongsToItsSessionAndEndsWithIt) {
    const std::string key = login();
    const std::string token =
        getJson("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + key)["token"].asString();
    EXPECT_GE(token.size(), 32u);
    // Asking again in the same session gives the same token; login() below opens a second session
    // of the same user, which must have another.
    EXPECT_EQ(getJson("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + key)["token"].asString(),
              token);
    const std::string other =
        getJson("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + login())["token"].asString();
    EXPECT_NE(other, token);
    EXPECT_NE(token, key);

    httplib::Headers cookie{{"Cookie", "wgsession=" + key}};
    // The cookie ends the session, and the key in the address must stop working with it, for the
    // token and for the word libraries.
    auto out = client().Post("/jxc/app/logout", cookie, httplib::Params{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 303);
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_TRUE(
        getJson("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + key)["error"].isString());
    EXPECT_TRUE(library(key)["error"].isString());
}

TEST_F(ServiceTest, PersonalEntriesChangeTheNextLibraryAndKeepTheirTextLiterally) {
    const std::string key = login();
    // Quotes, a semicolon, SQL and markup in one word, and a backslash and a line break in the
    // explanation: each has a meaning in SQL, JSON or HTML and must come back unchanged.
    const std::string word = "他说\"最\"'; DROP TABLE entries; --<script>alert(1)</script>";
    const std::string explanation = "</script><b>&amp;</b> \\ 换行\n结束";
    auto added = client().Post("/jxc/app/api/words", httplib::Params{{"loginkey", key},
                                                                     {"edition", "general"},
                                                                     {"jixianci", word},
                                                                     {"fenlei", "测试'\""},
                                                                     {"shuoming", explanation},
                                                                     {"tihuan", ""}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    const Json::Value afterAdd = parseJson(added->body);
    EXPECT_EQ(afterAdd["added"]["jixianci"].asString(), word);
    // The three entries seeded at the first start, plus this one.
    EXPECT_EQ(afterAdd["count"].asUInt(), 4u);
    EXPECT_EQ(words(getJson("/jxc/app/api/words?edition=general&loginkey=" + key))[3], word)
        << "added at the end";

    // Fetches and decrypts the library anew at each call, because that is what the program sees.
    // The new entry is the fourth, at index 3, and its text must match exactly; the other personal
    // list and the official one must keep their sizes whether it is there or not.
    auto checkLibrary = [&](bool present) {
        const Json::Value reply = library(key);
        const Json::Value general = parseJson(decryptMember(reply, "grck"));
        const auto list = words(general);
        EXPECT_EQ(std::count(list.begin(), list.end(), word), present ? 1 : 0);
        if (present) {
            EXPECT_EQ(general[3]["shuoming"].asString(), explanation);
            EXPECT_EQ(general[3]["fenlei"].asString(), "测试'\"");
        }
        EXPECT_EQ(parseJson(decryptMember(reply, "grdyck")).size(), 2u)
            << "the other edition is untouched";
        EXPECT_EQ(parseJson(decryptMember(reply, "gfck")).size(), 390u);
    };
    checkLibrary(true);

    // The text went into the database as a value, not as SQL.
    restart(kPassword);
    // The same password was given, so the key from before the restart is still good.
    checkLibrary(true);

    auto removed = client().Post(
        "/jxc/app/api/words/delete",
        httplib::Params{{"loginkey", key}, {"edition", "general"}, {"jixianci", word}});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    EXPECT_EQ(parseJson(removed->body)["count"].asUInt(), 3u);
    checkLibrary(false);

    auto again = client().Post(
        "/jxc/app/api/words/delete",
        httplib::Params{{"loginkey", key}, {"edition", "general"}, {"jixianci", word}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

TEST_F(ServiceTest, PersonalEntriesAreValidated) {
    const std::string key = login();
    std::string longest;
    // 100 characters but 300 bytes in UTF-8. This is accepted and one more character refused, so
    // the limit counts characters, not bytes.
    for (int i = 0; i < 100; ++i) longest += "极";
    // The rows run in order against one service, so the 409 for 新词 depends on the row before it.
    // The 409 for 全网底价 comes from an entry there from the start, and the same word is then
    // accepted for shortvideo.
    const struct {
        std::string loginKey;
        std::string edition;
        std::string word;
        int status;
    } cases[] = {
        {key, "general", "", 400},
        {key, "general", "  \t ", 400},
        {key, "general", longest + "x", 400},
        {key, "general", "\xff\xfe", 400},
        {key, "everything", "新词", 400},
        {"", "general", "新词", 401},
        {std::string(64, '0'), "general", "新词", 401},
        {key, "general", longest, 200},
        {key, "general", " 新词 ", 200},
        {key, "general", "新词", 409},  // stored trimmed, so the same word
        {key, "general", "全网底价", 409},
        {key, "shortvideo", "全网底价", 200},  // each edition is a list of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edition + " / " + c.word);
        auto res = client().Post("/jxc/app/api/words", httplib::Params{{"loginkey", c.loginKey},
                                                                       {"edition", c.edition},
                                                                       {"jixianci", c.word}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (c.status != 200) {
            EXPECT_TRUE(parseJson(res->body)["error"].isString());
        }
    }
    const auto general = words(getJson("/jxc/app/api/words?edition=general&loginkey=" + key));
    // Three seeded entries, the longest word and 新词; the one added to shortvideo is not in this
    // list.
    EXPECT_EQ(general.size(), 5u);
    EXPECT_EQ(std::count(general.begin(), general.end(), "新词"), 1);
}

TEST_F(ServiceTest, SessionApiNamesTheUserOfTheCookie) {
    const Json::Value signedOut = getJson("/jxc/app/api/session");
    // The whole object is compared, so no user id, name or key may appear for someone signed out.
    EXPECT_EQ(signedOut, parseJson(R"({"signedIn":false})"));

    auto form =
        client().Post("/jxc/app/login", httplib::Params{{"name", "demo"}, {"password", kPassword}});
    ASSERT_TRUE(form);
    const std::string setCookie = form->get_header_value("Set-Cookie");
    // wgsession= is ten characters long; the key runs from there to the first semicolon. The
    // length check after it stops the test if the cookie has another form.
    const std::string key = setCookie.substr(10, setCookie.find(';') - 10);
    ASSERT_EQ(key.size(), 64u);
    // Another cookie comes first, so the session must be found by its name and not by its
    // position.
    httplib::Headers cookie{{"Cookie", "theme=dark; wgsession=" + key}};

    auto signedIn = client().Get("/jxc/app/api/session", cookie);
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->status, 200);
    // The reply holds the login key, so it must not be kept in a cache.
    EXPECT_EQ(signedIn->get_header_value("Cache-Control"), "no-store");
    const Json::Value session = parseJson(signedIn->body);
    EXPECT_EQ(session["signedIn"], true);
    EXPECT_EQ(session["userId"], "10001");
    EXPECT_EQ(session["name"], "demo");
    EXPECT_EQ(session["loginKey"], key);
    // The key the page reports to the program is a working login key.
    EXPECT_FALSE(library(key)["error"].isString());

    ASSERT_TRUE(client().Post("/jxc/app/logout", cookie, httplib::Params{}));
    // One key whose session has ended and one made up: both are answered as signed out, not as an
    // error.
    for (const std::string& stale : {"wgsession=" + key, "wgsession=" + std::string(64, 'f')}) {
        SCOPED_TRACE(stale);
        auto after = client().Get("/jxc/app/api/session", httplib::Headers{{"Cookie", stale}});
        ASSERT_TRUE(after);
        EXPECT_EQ(parseJson(after->body), parseJson(R"({"signedIn":false})"));
        EXPECT_NE(after->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos)
            << "a stale cookie is cleared";
    }
}

TEST_F(ServiceTest, ServesTheRepositoryPages) {
    const std::string web = std::string(WORDGUARD_WEB_DIR) + "/";  // the built page
    const struct {
        const char* path;
        const char* file;
        const char* type;
    } cases[] = {
        {"/jxc/app/init", "index.html", "text/html; charset=utf-8"},
        {"/jxc/app/login", "login.html", "text/html; charset=utf-8"},
        {"/jxc/app/app.js", "app.js", "application/javascript; charset=utf-8"},
        {"/jxc/app/logic.js", "logic.js", "application/javascript; charset=utf-8"},
        {"/jxc/app/official-lists.js", "official-lists.js",
         "application/javascript; charset=utf-8"},
        {"/jxc/app/app.css", "app.css", "text/css; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client().Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        const std::string file = readFile(web + c.file);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(res->body, file);
    }
}

TEST_F(ServiceTest, AppMarkerOnAnyAddressIsIgnored) {
    const std::string key = login();
    // Status 200 alone could come from a wrong page, so each row names a text expected in its own
    // reply. The session row expects signedIn false because no cookie is sent.
    const struct {
        std::string path;
        std::string expect;
    } pages[] = {
        {"/jxc/app/init?" + std::string(kMarker), "src=\"app.js\""},
        {"/jxc/app/login?" + std::string(kMarker), "id=\"login-password\""},
        {"/jxc/app/app.css?" + std::string(kMarker), ".busy-card"},
        {"/jxc/app/api/session?" + std::string(kMarker), "\"signedIn\":false"},
        {"/jxc/app/appget.html?typs=getocrtoken&loginkey=" + key + "&" + kMarker, "\"token\""},
        {"/jxc/app/appget.html?typs=getciku&loginkey=" + key + "&" + kMarker, "\"gfdyck\""},
        {"/jxc/app/api/words?edition=shortvideo&loginkey=" + key + "&" + kMarker, "私信领福利"},
        {"/jxc/app/api/official?edition=general&" + std::string(kMarker), "\"jixianci\""},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.path);
        auto res = client().Get(p.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find(p.expect), std::string::npos);
    }
    EXPECT_EQ(getJson("/jxc/app/api/official?edition=shortvideo&" + std::string(kMarker)),
              readJsonFile("official-shortvideo.json"));

    // Signing in from the marked form keeps the marker, so the program need
    // not reload the page it lands on.
    auto form = client().Post("/jxc/app/login?" + std::string(kMarker),
                              httplib::Params{{"name", "demo"}, {"password", kPassword}});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 303);
    EXPECT_EQ(form->get_header_value("Location"), "/jxc/app/init?" + std::string(kMarker));

    // A refused one lands on the marked form again, which shows the error.
    auto refused = client().Post("/jxc/app/login?" + std::string(kMarker),
                                 httplib::Params{{"name", "demo"}, {"password", "wrong"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 303);
    EXPECT_EQ(refused->get_header_value("Location"),
              "/jxc/app/login?failed=1&" + std::string(kMarker));
}

TEST_F(ServiceTest, EachStartSetsTheDemoPassword) {
    // This key is from before both restarts: it must survive the first, with the same password,
    // and die with the second.
    const std::string key = login();

    restart(kPassword);
    EXPECT_FALSE(library(key)["error"].isString()) << "the same password keeps the sessions";

    restart("a new password");
    auto old = apiLogin("demo", kPassword);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);
    EXPECT_FALSE(login("a new password").empty());
    EXPECT_TRUE(library(key)["error"].isString()) << "a changed password ends the old sessions";
    EXPECT_EQ(parseJson(decryptMember(library(login("a new password")), "grck")).size(), 3u)
        << "personal entries are seeded once, not on every start";
}

TEST(ServicePages, OnlyTopLevelFilesOfTheWebDirectoryAreServed) {
    TempDir tmp;
    const auto web = tmp / "web";
    // Lengths are given because the second part starts with a zero byte; handled as a C string,
    // the picture would be cut after its signature.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0rest", 5);
    writeFile(web / "index.html", "<p>界面</p>");
    writeFile(web / "login.html", "<p>登录</p>");
    writeFile(web / "app.js", "var a = '中文';");
    writeFile(web / "a_b-2.css", "b { }");
    writeFile(web / "icon.png", png);
    writeFile(web / "logo.svg", "<svg/>");
    // Nothing from here on may be served, each for a reason of its own: type, leading dot, second
    // dot, subdirectory, a directory with a file's name, and a place outside the web directory.
    // The files hold the word leaked, which is searched for in the replies.
    writeFile(web / "notes.txt", "leaked");
    writeFile(web / ".hidden.js", "leaked");
    writeFile(web / "two.dots.js", "leaked");
    writeFile(web / "sub" / "x.js", "leaked");
    std::filesystem::create_directories(web / "folder.js");
    writeFile(tmp / "secret.js", "leaked");
    ServiceUnderTest service(tmp / "data", {"--demo-password", "pw", "--web", web.string()});
    auto client = service.client();

    // Query strings are ignored, and underscore, hyphen and digit are allowed in a name.
    const struct {
        const char* path;
        const char* type;
        std::string body;
    } served[] = {
        {"/jxc/app/init", "text/html; charset=utf-8", "<p>界面</p>"},
        {"/jxc/app/login?app=lychaciapp&bb=v1.2", "text/html; charset=utf-8", "<p>登录</p>"},
        {"/jxc/app/app.js", "application/javascript; charset=utf-8", "var a = '中文';"},
        {"/jxc/app/a_b-2.css?v=1", "text/css; charset=utf-8", "b { }"},
        {"/jxc/app/icon.png", "image/png", png},
        {"/jxc/app/logo.svg", "image/svg+xml; charset=utf-8", "<svg/>"},
    };
    for (const auto& c : served) {
        SCOPED_TRACE(c.path);
        auto res = client.Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->body, c.body);
    }
    auto page = client.Get("/jxc/app/init");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");

    // The way out of the directory is tried plain and with the slash, backslash or dots encoded.
    // index.html is there but is answered under init, not under its own name, and APP.JS differs
    // from app.js by case.
    for (const char* path :
         {"/jxc/app/..%2Fsecret.js", "/jxc/app/../secret.js", "/jxc/app/%2e%2e%2fsecret.js",
          "/jxc/app/..%5csecret.js", "/jxc/app/sub/x.js", "/jxc/app/sub%2Fx.js",
          "/jxc/app/.hidden.js", "/jxc/app/two.dots.js", "/jxc/app/notes.txt",
          "/jxc/app/index.html", "/jxc/app/APP.JS", "/jxc/app/app.js%00.png", "/jxc/app/folder.js",
          "/jxc/app/missing.js", "/jxc/app/.js", "/jxc/app/secret.js"}) {
        SCOPED_TRACE(path);
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body.find("leaked"), std::string::npos);
    }

    // Pages are read at every request: a missing one is a plain 404.
    std::filesystem::remove(web / "index.html");
    std::filesystem::remove(web / "login.html");
    for (const char* path : {"/jxc/app/init", "/jxc/app/login"}) {
        SCOPED_TRACE(path);
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
    }
    EXPECT_TRUE(exitedCleanly(service.stop()));
}

TEST(ServiceCommandLine, GeneratedDemoPasswordIsPrintedAndWorks) {
    TempDir tmp;
    // No password is given, so the service makes one up and prints it on a line of its own. That
    // makes three lines instead of the two with a given password.
    ServiceUnderTest service(tmp / "data", {"--date", kDate});
    ASSERT_EQ(service.stdoutLines().size(), 3u);
    const std::string line = service.stdoutLines()[1];
    const std::string prefix = "demo user: demo  password: ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string password = line.substr(prefix.size());
    EXPECT_GE(password.size(), 12u);
    auto res = service.client().Post("/jxc/app/api/login",
                                     httplib::Params{{"name", "demo"}, {"password", password}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(exitedCleanly(service.stop()));
}

TEST(ServiceCommandLine, GivenPasswordIsNeverPrinted) {
    TempDir tmp;
    ServiceUnderTest service(tmp / "data", {"--demo-password", kPassword});
    ASSERT_EQ(service.stdoutLines().size(), 2u);
    for (const auto& line : service.stdoutLines())
        EXPECT_EQ(line.find(kPassword), std::string::npos);
    // Stopped before the database is read, so that the file is no longer being written to.
    EXPECT_TRUE(exitedCleanly(service.stop()));
    // The database holds a hash, never the password.
    const std::string db = readFile(tmp / "data" / "wordguard.sqlite3");
    // An empty read, say of a wrong path, would pass the search for the password, so it is ruled
    // out first.
    EXPECT_FALSE(db.empty());
    EXPECT_EQ(db.find(kPassword), std::string::npos);
}

TEST(ServiceCommandLine, SaysWhichOcrEngineServes) {
    TempDir tmp;
    const std::string fake =
        std::string(WORDGUARD_SOURCE_DIR) + "/tests/service/fake_ocr_worker.js";
    // Each line must begin like this. The reason in brackets names what is missing, and is absent
    // when Tesseract was asked for by name. Two rows end before the part that depends on the
    // installation.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--ocr-engine", "tesseract"}, "OCR engine: Tesseract chi_sim+eng"},
        {{"--node", (tmp / "no-node").string(), "--ocr-worker", fake},
         "OCR engine: Tesseract chi_sim+eng (PP-OCRv4 is not installed: cannot run " +
             (tmp / "no-node").string() + ")"},
        {{"--ocr-worker", (tmp / "none.js").string()},
         "OCR engine: Tesseract chi_sim+eng (PP-OCRv4 is not installed: no worker script at " +
             (tmp / "none.js").string() + ")"},
        {{"--ocr-worker", fake}, "OCR engine: PP-OCRv4 on ONNX Runtime, "},
        // The real worker with its models gone.
        {{"--ocr-worker", std::string(WORDGUARD_SOURCE_DIR) + "/service/ocr-worker/worker.js"},
         "OCR engine: Tesseract chi_sim+eng (PP-OCRv4 is not installed: "},
    };
    // Read by the real worker's check; the stand-in ignores it.
    ::setenv("WORDGUARD_PPOCR_MODELS", (tmp / "no-models").c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--demo-password", kPassword});
        ServiceUnderTest service(tmp / "data", args);
        ASSERT_EQ(service.stdoutLines().size(), 2u);
        EXPECT_EQ(service.stdoutLines()[1].rfind(c.line, 0), 0u) << service.stdoutLines()[1];
        EXPECT_TRUE(exitedCleanly(service.stop()));
    }
    ::unsetenv("WORDGUARD_PPOCR_MODELS");
}

TEST(ServiceCommandLine, UnusableOptionsEndTheServiceWithAnError) {
    TempDir tmp;
    const std::string data = (tmp / "data").string();
    // Code 2 is for an option that is unknown or has a value it cannot take; code 1 is for a start
    // that fails although the options are well formed. The rows for 1 give a port, a data
    // directory and a password, so that the options after them are left as the cause. One date row
    // is well formed but names a day that does not exist.
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--port", "http"}, 2},
        {{"--port", "70000"}, 2},
        {{"--date", "2026-2-30"}, 2},
        {{"--date", "yesterday"}, 2},
        {{"--demo-password", ""}, 2},
        {{"--request-deadline", "50"}, 2},
        {{"--request-deadline", "ten"}, 2},
        {{"--host-name", ""}, 2},
        {{"--host-name", "evil/x"}, 2},
        {{"--verbose"}, 2},
        {{"--ocr-engine", "cuneiform"}, 2},
        {{"--ocr-worker", ""}, 2},
        // PP-OCR asked for by name and not there: no silent fallback.
        {{"--port", "0", "--data", data, "--demo-password", "x", "--ocr-engine", "ppocr", "--node",
          (tmp / "no-node").string()},
         1},
        {{"--port", "0", "--data", data, "--demo-password", "x", "--seeds",
          (tmp / "none").string()},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(runServiceToExit(c.args), c.code);
    }
}

}  // namespace
}  // namespace wg::test
