// wordguard-check run as a program: options, lists, input decoding, the text,
// JSON and JSON-lines outputs, and the exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmp_dir.h"

extern char** environ;

namespace {

using wg::test::readFile;
using wg::test::TempDir;
using wg::test::writeFile;

// exitCode stays -1 when the child could not be started or was ended by a signal, so such a run
// matches none of the expected statuses 0, 1 and 2.
struct CheckRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the checker with args, `input` on its standard input.
CheckRun runCheck(const TempDir& dir, std::vector<std::string> args,
                  const std::string& input = "") {
    // Files rather than pipes carry the three streams, so a child with much output can't block on
    // a full pipe while the test waits for it. Each run in the same directory reuses the three
    // names.
    const auto in = dir / "stdin", out = dir / "stdout", err = dir / "stderr";
    writeFile(in, input);
    // posix_spawn does no PATH search, so the first argument serves both as the path to run and as
    // the child's argv[0].
    args.insert(args.begin(), WORDGUARD_CHECK_BINARY);
    // These pointers go into the strings of args, so the array is built after the insert, which
    // may move them, and args must not change before the spawn. posix_spawn needs the null at the
    // end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // O_TRUNC clears what an earlier run left; otherwise a shorter output would keep the tail of
    // the longer one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    CheckRun run;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    // Read only after waitpid, when the child has finished writing.
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

// Text that doesn't parse gives a null value instead of an exception; members looked up in it are
// null too.
Json::Value parse(const std::string& text) {
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
    return v;
}

// A newline at the end adds no empty element, so the size is the number of output lines: no text
// gives 0, and a blank line in the middle counts.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class CheckCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // 最 is a prefix of 最好, which lets the tests see that the longer word wins, and its empty
        // tihuan covers a word without a replacement. The allow phrase 第一次 contains the listed
        // word 第一.
        writeFile(dir / "official.json", R"([
  {"jixianci":"最","fenlei":"最-类","shuoming":"单字","tihuan":""},
  {"jixianci":"最好","fenlei":"最-类","shuoming":"最高级","tihuan":"很好"},
  {"jixianci":"第一","fenlei":"一-类","shuoming":"排名","tihuan":"热销"}
])");
        writeFile(dir / "personal.json",
                  R"([{"jixianci":"爆款","fenlei":"自定义","tihuan":"热卖"}])");
        writeFile(dir / "allow.json", R"(["第一次"])");
    }
    // The fixture lists; extra arguments follow.
    std::vector<std::string> with(std::vector<std::string> extra) const {
        // Naming all three lists keeps the results independent of the bundled ones.
        std::vector<std::string> args = {"--official", (dir / "official.json").string(),
                                         "--personal", (dir / "personal.json").string(),
                                         "--allow",    (dir / "allow.json").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    TempDir dir{"wgcheck"};
};

// Text output, one case per behaviour: the line format, what is left out,
// input decoding and the options that change what is found.
TEST_F(CheckCommand, TextOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string out;
    };
    // Columns start at 1 and count code points: in 𠀀😀第一名 the two leading characters take four
    // UTF-8 bytes or two UTF-16 units each, yet 第一 is at column 3. The byte order mark takes no
    // column, while each of the two invalid bytes takes one. With variants off, 最 好 no longer
    // joins to 最好 and only 最 is found.
    const Case cases[] = {
        {"hit with category and replacement",
         {},
         "这是最好的",
         1,
         "(standard input):1:3: 最好 [最-类] → 很好\n"},
        {"line and column count code points",
         {},
         "普通\n𠀀😀第一名",
         1,
         "(standard input):2:3: 第一 [一-类] → 热销\n"},
        {"no replacement, no arrow", {}, "最", 1, "(standard input):1:1: 最 [最-类]\n"},
        {"no hit", {}, "普通文案\n", 0, ""},
        {"allowed occurrence is no hit and not printed", {}, "第一次购买", 0, ""},
        {"variant with its reasons",
         {},
         "最 好",
         1,
         "(standard input):1:1: 最好 [最-类] → 很好 (variant: separator)\n"},
        {"--no-variants finds only the exact word",
         {"--no-variants"},
         "最 好",
         1,
         "(standard input):1:1: 最 [最-类]\n"},
        {"byte order mark skipped",
         {},
         "\xEF\xBB\xBF最好",
         1,
         "(standard input):1:1: 最好 [最-类] → 很好\n"},
        {"invalid bytes read as U+FFFD",
         {},
         "\xFF\xC3最好",
         1,
         "(standard input):1:3: 最好 [最-类] → 很好\n"},
        {"--scope my: personal words only",
         {"--scope", "my"},
         "最好爆款",
         1,
         "(standard input):1:3: 爆款 [自定义] → 热卖\n"},
        {"--scope gf: official words only",
         {"--scope=gf"},
         "最好爆款",
         1,
         "(standard input):1:1: 最好 [最-类] → 很好\n"},
        {"- is standard input", {"-"}, "最好", 1, "(standard input):1:1: 最好 [最-类] → 很好\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckRun run = runCheck(dir, with(c.args), c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(CheckCommand, FilesAreNamedAndAnUnreadableOneIsAnErrorAfterTheOthers) {
    const auto a = dir / "a.txt", b = dir / "b.txt";
    writeFile(a, "第一\n");
    writeFile(b, "没有\n");
    const auto missing = (dir / "missing.txt").string();
    // The missing file stands between the readable ones: the hit in a.txt is still printed, and
    // status 2 for the error takes precedence over 1 for the hit.
    const CheckRun run = runCheck(dir, with({a.string(), missing, b.string()}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, a.string() + ":1:1: 第一 [一-类] → 热销\n");
    EXPECT_NE(run.err.find("wordguard-check: " + missing + ": No such file or directory"),
              std::string::npos)
        << run.err;

    const CheckRun clean = runCheck(dir, with({b.string()}));
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out, "");
}

// Every way to get a run refused: exit 2, a message, nothing on stdout.
TEST_F(CheckCommand, ErrorsExitWithTwoAndAMessage) {
    // Three ways for a list to be bad: valid JSON that isn't an array, text that isn't JSON, and a
    // file without a single byte.
    writeFile(dir / "object.json", R"({"jixianci":"最好"})");
    writeFile(dir / "prose.txt", "最好\n");
    writeFile(dir / "empty.json", "");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--edition", "desktop"}, "--edition must be general or shortvideo"},
        {{"--scope", "mine"}, "--scope must be all, gf or my"},
        {{"--format", "yaml"}, "--format must be text or json"},
        {{"--official"}, "option '--official' needs a value"},
        {{"--jsonl=yes"}, "option '--jsonl' takes no value"},
        {{"--jsonl", "--format", "text"}, "--format text cannot be combined"},
        {{"--official", (dir / "object.json").string()}, "bad list"},
        {{"--official", (dir / "prose.txt").string()}, "bad list"},
        {{"--official", (dir / "empty.json").string()}, "bad list"},
        {{"--personal", (dir / "object.json").string()}, "bad list"},
        {{"--official", (dir / "nowhere.json").string()}, "No such file or directory"},
        {{"--allow", (dir / "nowhere.json").string()}, "No such file or directory"},
        {{dir.path().string()}, "Is a directory"},
    };
    for (const auto& c : cases) {
        // A valid official list comes first, so the refusal stems from the arguments of the case,
        // which follow it. A bare --official has to be last to lack its value.
        std::vector<std::string> args = {"--official", (dir / "official.json").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        // The input holds a listed word, so a run that went ahead would print a hit and exit with
        // 1.
        const CheckRun run = runCheck(dir, args, "最好");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(CheckCommand, HelpNamesEveryOption) {
    const CheckRun run = runCheck(dir, {"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--official", "--personal", "--allow", "--edition", "--scope",
                               "--no-variants", "--format", "--jsonl", "Exit status"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// Without list options: the bundled lists of the edition and the bundled
// allow phrases.
TEST_F(CheckCommand, BundledListsByEdition) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
    };
    // 加微信 with and without --edition shortvideo shows that the edition picks the list: status 1 in
    // the one run and 0 in the other. Only the status is compared, so the bundled lists may word
    // their entries freely.
    const Case cases[] = {
        {{}, "这是最好的", 1},
        {{}, "最近上新", 0},  // an allow phrase, not the word 最
        {{}, "加微信", 0},
        {{"--edition", "shortvideo"}, "加微信", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const CheckRun run = runCheck(dir, c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    }
}

TEST_F(CheckCommand, JsonDocumentPerInput) {
    // The text holds one allowed and one counted occurrence, so hits has two elements while count
    // is 1.
    const CheckRun one = runCheck(dir, with({"--format", "json"}), "第一次用，最好");
    EXPECT_EQ(one.exitCode, 1);
    ASSERT_EQ(lines(one.out).size(), 1u);
    const Json::Value doc = parse(one.out);
    EXPECT_EQ(doc["count"].asInt(), 1);
    EXPECT_FALSE(doc.isMember("file"));
    ASSERT_EQ(doc["hits"].size(), 2u);
    // The allowed occurrence is listed with its phrase but not counted.
    EXPECT_EQ(doc["hits"][0]["word"].asString(), "第一");
    EXPECT_EQ(doc["hits"][0]["kind"].asString(), "allowed");
    EXPECT_EQ(doc["hits"][0]["allowedBy"].asString(), "第一次");
    EXPECT_EQ(doc["hits"][1]["word"].asString(), "最好");
    EXPECT_EQ(doc["hits"][1]["kind"].asString(), "exact");
    // Zero-based code points with the end exclusive, unlike the columns of the text output: 第一次用，
    // takes positions 0 to 4, so 最好 runs from 5 up to 7.
    EXPECT_EQ(doc["hits"][1]["start"].asInt(), 5);
    EXPECT_EQ(doc["hits"][1]["end"].asInt(), 7);
    EXPECT_EQ(doc["hits"][1]["tihuan"].asString(), "很好");
    EXPECT_TRUE(doc["entries"].isArray());

    const auto a = dir / "a.txt", b = dir / "b.txt";
    writeFile(a, "没有");
    writeFile(b, "最好，第一");
    // One line per file, in argument order, each with its file name; a file without hits still
    // gets its document, with count 0.
    const CheckRun several = runCheck(dir, with({"--format=json", a.string(), b.string()}));
    EXPECT_EQ(several.exitCode, 1);
    const auto docs = lines(several.out);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(parse(docs[0])["file"].asString(), a.string());
    EXPECT_EQ(parse(docs[0])["count"].asInt(), 0);
    EXPECT_EQ(parse(docs[1])["file"].asString(), b.string());
    EXPECT_EQ(parse(docs[1])["count"].asInt(), 2);
}

// Many records through the worker threads: every answer in input order with
// its id, whatever finishes first.
TEST_F(CheckCommand, JsonLinesKeepInputOrderAndIds) {
    std::string input;
    const int records = 3000;
    for (int i = 0; i < records; ++i) {
        // Long and short texts mixed, so later records often finish first.
        std::string text = i % 3 == 0 ? "第一" : "普通";
        if (i % 7 == 0)
            for (int k = 0; k < 300; ++k) text += "文案内容";
        // Odd records carry a bare number and even ones a string, such as 1 and "r2", to check
        // that an id keeps its JSON type.
        input += R"({"id":)" + (i % 2 ? std::to_string(i) : "\"r" + std::to_string(i) + "\"") +
                 R"(,"text":")" + text + "\"}\n";
        if (i == 10) input += "\n";  // blank lines are skipped
    }
    const CheckRun run = runCheck(dir, with({"--jsonl"}), input);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) {
        const Json::Value doc = parse(out[i]);
        const Json::Value id = i % 2 ? Json::Value(i) : Json::Value("r" + std::to_string(i));
        ASSERT_EQ(doc["id"], id) << out[i];
        // The filler doesn't change the count: record 21 is 第一 plus filler and has 1, record 7 is
        // 普通 plus filler and has 0.
        ASSERT_EQ(doc["count"].asInt(), i % 3 == 0 ? 1 : 0) << out[i];
    }
}

TEST_F(CheckCommand, JsonLinesBadRecordsGiveErrorLinesAndExitTwo) {
    // One bad record must not shift the others, so seven input lines give seven output lines. The
    // first also carries a byte order mark and a CRLF ending, which must not spoil its JSON.
    const std::string input =
        "\xEF\xBB\xBF{\"id\":1,\"text\":\"最好\"}\r\n"
        "not json\n"
        "{\"id\":\"x\",\"text\":42}\n"
        "{\"id\":3}\n"
        "[1,2]\n"
        "{\"id\":4,\"text\":\"\xFF最好\"}\n"
        "{\"id\":5,\"text\":\"没有\"}\n";
    const CheckRun run = runCheck(dir, with({"--jsonl"}), input);
    // Bad records outrank hits: the first record has a hit, yet the status is 2, not 1.
    EXPECT_EQ(run.exitCode, 2);
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 7u) << run.out;
    EXPECT_EQ(parse(out[0])["id"].asInt(), 1);
    EXPECT_EQ(parse(out[0])["count"].asInt(), 1);
    // An id is returned where one can be read, so x and 3 come back with their errors, while the
    // line that isn't JSON gets null.
    EXPECT_TRUE(parse(out[1])["id"].isNull());
    EXPECT_TRUE(parse(out[1]).isMember("error"));
    EXPECT_EQ(parse(out[2])["id"].asString(), "x");
    EXPECT_TRUE(parse(out[2]).isMember("error"));
    EXPECT_EQ(parse(out[3])["id"].asInt(), 3);
    EXPECT_TRUE(parse(out[3]).isMember("error"));
    EXPECT_TRUE(parse(out[4]).isMember("error"));
    // An invalid byte is one replacement character, not the end of the text.
    EXPECT_EQ(parse(out[5])["count"].asInt(), 1);
    EXPECT_EQ(parse(out[5])["hits"][0]["start"].asInt(), 1);
    EXPECT_EQ(parse(out[6])["count"].asInt(), 0);
    EXPECT_FALSE(parse(out[6]).isMember("error"));

    const CheckRun clean = runCheck(dir, with({"--jsonl"}), "{\"id\":1,\"text\":\"没有\"}\n");
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(lines(clean.out).size(), 1u);
}

TEST_F(CheckCommand, JsonLinesFromFiles) {
    const auto a = dir / "a.jsonl", b = dir / "b.jsonl";
    // The last record of a.jsonl has no newline; it must still be answered, and must not run
    // together with the first line of b.jsonl.
    writeFile(a, "{\"id\":\"a1\",\"text\":\"最好\"}\n{\"id\":\"a2\",\"text\":\"没有\"}");
    writeFile(b, "{\"id\":\"b1\",\"text\":\"没有\"}\n");
    const CheckRun run = runCheck(dir, with({"--jsonl", a.string(), b.string()}));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(parse(out[0])["id"].asString(), "a1");
    EXPECT_EQ(parse(out[1])["id"].asString(), "a2");
    EXPECT_EQ(parse(out[2])["id"].asString(), "b1");
}

// The checker's bounds per document: hits listed, characters checked, bytes
// of a --jsonl record.
constexpr std::size_t kMostHits = 10000;
// Counted in code points: 1,048,576. The tests build inputs just at and just past these bounds, so
// they have to change along with the checker's.
constexpr std::size_t kMostChars = std::size_t{1} << 20;
constexpr std::size_t kMostRecordBytes = std::size_t{4} << 20;

std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

TEST_F(CheckCommand, ADenseDocumentListsBoundedHitsAndSaysHowManyWereLeftOut) {
    // 10,005 copies make 20,010 characters, far below the character bound, so only the bound on
    // hits applies.
    const std::string dense = repeated("最好", kMostHits + 5);
    const CheckRun json = runCheck(dir, with({"--format", "json"}), dense);
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const Json::Value doc = parse(json.out);
    EXPECT_EQ(doc["hits"].size(), kMostHits);
    // count stays the full number, 10,005, although hits stops at 10,000; omitted is the
    // difference.
    EXPECT_EQ(doc["count"].asUInt64(), kMostHits + 5);
    EXPECT_TRUE(doc["truncated"].asBool());
    EXPECT_EQ(doc["omitted"].asUInt64(), 5u);

    const CheckRun text = runCheck(dir, with({}), dense);
    EXPECT_EQ(text.exitCode, 1);
    // The notice goes to standard error, so standard output holds hit lines only.
    EXPECT_EQ(lines(text.out).size(), kMostHits);
    EXPECT_NE(text.err.find("5 more hits not listed"), std::string::npos) << text.err;

    // Under the bound nothing says it was cut.
    EXPECT_FALSE(
        parse(runCheck(dir, with({"--format", "json"}), "最好").out).isMember("truncated"));
}

TEST_F(CheckCommand, AnOverlongDocumentOrRecordIsAnErrorNotAHitListOrACleanResult) {
    const auto justFits = dir / "fits.txt", overChars = dir / "chars.txt",
               overBytes = dir / "bytes.txt";
    // 1,048,574 letters and the two characters of 最好 make exactly 1,048,576. The word at the very
    // end is found only if the whole text is checked.
    writeFile(justFits, repeated("a", kMostChars - 2) + "最好");
    writeFile(overChars, repeated("a", kMostChars + 1));
    writeFile(overBytes, repeated("好", kMostChars + 2));  // past the bytes read
    const CheckRun run = runCheck(
        dir, with({"--format", "json", justFits.string(), overChars.string(), overBytes.string()}));
    EXPECT_EQ(run.exitCode, 2);
    const auto docs = lines(run.out);
    ASSERT_EQ(docs.size(), 3u) << run.err;
    EXPECT_EQ(parse(docs[0])["count"].asInt(), 1);
    for (std::size_t i : {1u, 2u}) {
        const Json::Value doc = parse(docs[i]);
        // Without a hits member, a reader can't take the refused text for one without hits.
        EXPECT_FALSE(doc.isMember("hits")) << docs[i];
        EXPECT_NE(doc["error"].asString().find("too long"), std::string::npos) << docs[i];
    }
    EXPECT_NE(run.err.find(overChars.string() + ": text too long"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(overBytes.string() + ": text too long"), std::string::npos) << run.err;

    // A record over the line bound gives its error line; the records after it are checked.
    const std::string input = "{\"id\":1,\"text\":\"" + repeated("最", kMostRecordBytes) +
                              "\"}\n{\"id\":2,\"text\":\"" + repeated("a", kMostChars + 1) +
                              "\"}\n{\"id\":3,\"text\":\"最好\"}\n";
    // The first text is 4,194,304 characters of three bytes each, well over the byte bound for a
    // line. The second, 1,048,577 bytes of letters, passes that bound and fails on the character
    // bound instead.
    const CheckRun jsonl = runCheck(dir, with({"--jsonl"}), input);
    EXPECT_EQ(jsonl.exitCode, 2);
    const auto records = lines(jsonl.out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(parse(records[0])["id"].isNull());
    EXPECT_NE(parse(records[0])["error"].asString().find("line longer than"), std::string::npos);
    EXPECT_EQ(parse(records[1])["id"].asInt(), 2);
    EXPECT_NE(parse(records[1])["error"].asString().find("too long"), std::string::npos);
    EXPECT_EQ(parse(records[2])["id"].asInt(), 3);
    EXPECT_EQ(parse(records[2])["count"].asInt(), 1);
}

}  // namespace
