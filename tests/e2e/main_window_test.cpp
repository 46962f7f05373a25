// The real program, driven through its page function exactly as the
// interface page drives it.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/service_process.h"
#include "support/tmp_dir.h"

namespace wg::e2e {

// Looks up one query parameter. An absent key gives "<missing>", so a failed comparison tells it
// apart from a parameter that was sent empty. If a key occurs twice, find may return either entry.
std::string param(const std::multimap<std::string, std::string>& params, const std::string& key) {
    auto it = params.find(key);
    return it == params.end() ? std::string("<missing>") : it->second;
}

namespace {

// The local page: odd calls that must do nothing, popups that must not open,
// two checks answered from worker threads; then it reports what the page
// received by asking the program to navigate (a local page cannot fetch).
std::string localPage(const std::string& origin) {
    return R"(<!doctype html><meta charset="utf-8"><title>t</title>
<a id="blank" href=")" +
           origin + R"(/popup-link" target="_blank">x</a>
<script>
var got = {loads: [], results: {}};
window.dizevuz = {
  load: function(n, text) { got.loads.push(n + ':' + text); },
  showjxc: function(kind, matches, shown) {
    got.results[kind] = [matches, shown];
    if (Object.keys(got.results).length == 2) {
      duroruvude('nopen', ')" +
           origin + R"(/report?data=' + encodeURIComponent(JSON.stringify(got)));
    }
  }
};
var r = [];
r.push(duroruvude());
r.push(duroruvude(42));
r.push(duroruvude('bogus', 'x'));
r.push(duroruvude('nlogin'));
r.push(duroruvude('cikujiexi', 'gfck ', '[]'));
r.push(duroruvude('NOPEN', ')" +
           origin + R"(/wrong-case'));
got.returns = r;
window.open(')" +
           origin + R"(/popup-open');
document.getElementById('blank').click();
setTimeout(function() {
  duroruvude('jiancejixianci', 'wenan', '引号"\'反斜杠\\`${x}$\r\n结束', 'all');
  duroruvude('jiancejixianci', 'k2', {not: 'a string'}, 'all');
}, 300);
</script>)";
}

// The page's own navigation to /report is the signal that both checks were answered. The test then
// reads all it needs from that one request's data parameter.
TEST(MainWindow, LocalPageDrivesTheProgram) {
    TestServer server;
    // Declared after the server and so destroyed before it: the server is still there for as long
    // as the program may send requests.
    Program program(localPage(server.origin()));
    program.start(server.origin());

    const auto report = server.waitFor("/report", 90s);
    ASSERT_TRUE(report) << "the page never reported";
    const std::string data = param(*report, "data");
    // Every call returned the empty string at once.
    EXPECT_NE(data.find(R"("returns":["","","","","",""])"), std::string::npos) << data;
    // The busy message came first from each worker, then one result each.
    EXPECT_NE(data.find(R"("0:极限词检测中,请稍候...")"), std::string::npos) << data;
    // The answer is read as JSON inside the report, so its quote, backslash and line break appear
    // escaped again, while the apostrophe, backtick and ${x} stand as they are. The matches are
    // the string "[]", not an array, hence the quotes around them.
    EXPECT_NE(data.find(R"("wenan":["[]","引号\"'反斜杠\\`${x}$\r\n结束"])"), std::string::npos)
        << data;
    // A value that is not a string arrives as the empty text.
    EXPECT_NE(data.find(R"("k2":["[]",""])"), std::string::npos) << data;

    // These absences mean something only after the report has arrived: the page tried both popups
    // and the NOPEN call before its timer started the checks. The last path shows that command
    // names are matched with their case.
    EXPECT_FALSE(server.seen("/popup-open"));
    EXPECT_FALSE(server.seen("/popup-link"));
    EXPECT_FALSE(server.seen("/wrong-case"));
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(std::filesystem::is_directory(program.dir() / "Usdata/tmp"));
}

// The main frame goes from the local page to /untrusted on the other origin, then to /service-page
// and at last to /trusted-ok. The first and last moves use the page function and must work; the
// calls made from the other origin in between must leave no request behind.
TEST(MainWindow, CallsFromOtherPagesAndFramesAreIgnored) {
    TestServer server;
    const std::string trusted = server.origin();
    const std::string other = server.otherOrigin();
    // Another origin in the main frame: its calls are ignored, then it moves on by itself.
    server.page("/untrusted", R"(<!doctype html><meta charset="utf-8"><script>
duroruvude('nopen', ')" + trusted +
                                  R"(/evil');
setTimeout(function() { location.href = ')" +
                                  trusted + R"(/service-page'; }, 1500);
</script>)");
    // A service page with a frame of another origin inside.
    server.page("/service-page", R"(<!doctype html><meta charset="utf-8">
<iframe src=")" + other + R"(/frame"></iframe><script>
setTimeout(function() { duroruvude('nopen', ')" +
                                     trusted + R"(/trusted-ok'); }, 2000);
</script>)");
    // The frame tries its own function, its parent's, and a hand-written web channel message. Each
    // try has its own catch, because reading a parent of another origin throws and would end the
    // script before the final fetch. The service page waits 2000 ms before moving on, since
    // leaving earlier could destroy the frame before it has finished.
    server.page("/frame", R"(<!doctype html><script>
var hasFn = typeof window.duroruvude;
var hasQt = (typeof qt !== 'undefined' && qt.webChannelTransport) ? 'yes' : 'no';
try { window.duroruvude && window.duroruvude('nopen', ')" +
                              trusted + R"(/evil-frame'); } catch (e) {}
try { parent.duroruvude('nopen', ')" +
                              trusted + R"(/evil-parent'); } catch (e) {}
try {
  qt.webChannelTransport.send(JSON.stringify({type: 6, id: 'wgBridge', method: 'call',
    args: ['guess', 'duroruvude', ['nopen', ')" +
                              trusted + R"(/evil-forged']]}));
} catch (e) {}
fetch(')" + other + R"(/frame-report?fn=' + hasFn + '&qt=' + hasQt);
</script>)");

    // The local page may use nopen to leave for another origin. What is under test is the page
    // that it lands on.
    Program program("<!doctype html><script>duroruvude('nopen', '" + other +
                    "/untrusted');</script>");
    // The origin given here makes the first server address the service's; the other origin is left
    // as a foreign one.
    program.start(trusted);

    // This request ends the chain, so it also proves that /untrusted was reached and moved on by
    // its own timer: had the /evil call worked, the page would have been replaced before the 1500
    // ms ran out.
    ASSERT_TRUE(server.waitFor("/trusted-ok", 90s))
        << "the service page could not drive the program";
    // A short limit is enough, because the frame loads with the service page, which stays for
    // about two seconds before it asks for /trusted-ok.
    const auto frame = server.waitFor("/frame-report", 5s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(param(*frame, "fn"), "undefined");
    // Gives a request that is still on its way time to reach the server, as the loop below can
    // only show what has not arrived so far.
    std::this_thread::sleep_for(500ms);
    for (const char* path : {"/evil", "/evil-frame", "/evil-parent", "/evil-forged"}) {
        EXPECT_FALSE(server.seen(path)) << path;
    }
}

}  // namespace
}  // namespace wg::e2e

namespace wg::e2e {
namespace {

// The init page moves to /jxc/app/login without any query, and the login page acts only if it
// finds app=lychaciapp in its address. So /reported proves that the marker is added to navigations
// a page starts itself, not just to the first load.
TEST(MainWindow, ServicePagesCarryTheMarkerAndReportReady) {
    TestServer server;
    const std::string origin = server.origin();
    server.page("/jxc/app/init", R"(<!doctype html><meta charset="utf-8"><script>
setTimeout(function() { location.href = '/jxc/app/login'; }, 300);
</script>)");
    // The fetch comes 500 ms after the ready call, which leaves the program time to write its ini
    // file before the test, woken by /reported, reads it.
    server.page("/jxc/app/login", R"(<!doctype html><meta charset="utf-8"><script>
if (location.search.indexOf('app=lychaciapp') >= 0) {
  duroruvude('加载完成', 'abc', '');
  setTimeout(function() { fetch('/reported'); }, 500);
}
</script>)");
    Program program(std::nullopt);  // no local page: the service's page loads
    program.start(origin);

    const auto init = server.waitFor("/jxc/app/init", 90s);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->find("app")->second, "lychaciapp");
    EXPECT_EQ(init->find("bb")->second, "v1.2");
    ASSERT_TRUE(server.waitFor("/reported", 30s)) << "the login page never got the marker";
    // "abc" is nobody: both keys are reset.
    const std::string ini = test::readFile(program.dir() / "vizivev.ini");
    EXPECT_NE(ini.find("cikuup=0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("zsua=0"), std::string::npos) << ini;
}

}  // namespace
}  // namespace wg::e2e

namespace wg::e2e {
namespace {

// The page pushes lists, sends checks and compares every answer with what it
// expects itself; only the verdicts travel back (a 1 MiB text would not fit
// in an address).
TEST(MainWindow, ChecksAnswerWithTheirOwnTextAndEntries) {
    TestServer server;
    // Each text starts with its own letter, so verdicts can be filed in whatever order the answers
    // come. The filler phrase has 11 characters: 47663 repeats make 524293, and two halves around
    // 最好 make 1048588 characters, with the hit in the middle. C, D and E hold words from several
    // lists but expect one entry each, which ties dyks, gf and my to their lists. The expected
    // keys are in alphabetical order, unlike those pushed, because the comparison depends on key
    // order.
    const std::string page = R"(<!doctype html><meta charset="utf-8"><script>
duroruvude('cikujiexi', 'gfck', JSON.stringify([{jixianci: '最好', tihuan: '优质', fenlei: '最-类'}, {jixianci: '第一'}]));
duroruvude('cikujiexi', 'gfdyck', JSON.stringify([{jixianci: '家人们'}]));
duroruvude('cikujiexi', 'grck', JSON.stringify([{jixianci: '秒杀'}]));
var big = '';
while (big.length < 524288) big += '普通的文字，没有问题。';
big = big + '最好' + big;
var sent = [
  ['wenan', 'A引号"\'反斜杠\\反引号`模板${x}$\r\n换行\n表情😀最好', 'all', [{fenlei: '最-类', jixianci: '最好', tihuan: '优质'}]],
  ['wenan', 'B' + big, 'all', [{fenlei: '最-类', jixianci: '最好', tihuan: '优质'}]],
  ['dyks', 'C最好的家人们，秒杀', 'all', [{jixianci: '家人们'}]],
  ['wenan', 'D第一秒杀', 'gf', [{jixianci: '第一'}]],
  ['wenan', 'E第一秒杀', 'my', [{jixianci: '秒杀'}]]
];
var verdicts = {}, count = 0;
window.dizevuz = {
  load: function() {},
  showjxc: function(kind, matches, shown) {
    for (var i = 0; i < sent.length; ++i) {
      if (shown === sent[i][1]) {
        var ok = kind === sent[i][0] && JSON.stringify(JSON.parse(matches)) === JSON.stringify(sent[i][3]);
        verdicts[shown.charAt(0)] = ok ? 'ok' : ('bad:' + kind + ':' + matches);
      }
    }
    if (++count == sent.length) {
      var q = Object.keys(verdicts).sort().map(function(k) { return k + '=' + encodeURIComponent(verdicts[k]); });
      duroruvude('nopen', ')" +
                             server.origin() + R"(/verdicts?' + q.join('&') + '&count=' + count);
    }
  }
};
for (var i = 0; i < sent.length; ++i) duroruvude('jiancejixianci', sent[i][0], sent[i][1], sent[i][2]);
</script>)";
    Program program(page);
    program.start(server.origin());
    const auto verdicts = server.waitFor("/verdicts", 120s);
    ASSERT_TRUE(verdicts) << "the page never got all answers";
    // Counts answers, not correct ones: an answer whose text came back changed still adds one but
    // matches nothing in sent.
    EXPECT_EQ(param(*verdicts, "count"), "5");
    // A changed text therefore shows here as "<missing>", and a wrong kind or wrong entries as
    // "bad:" with what was received.
    for (const char* key : {"A", "B", "C", "D", "E"}) EXPECT_EQ(param(*verdicts, key), "ok") << key;
}

}  // namespace
}  // namespace wg::e2e

namespace wg::e2e {
namespace {

// The service's extraction script, scripted per product path: it reports
// the jQuery version it finds, so the record shows what was injected.
const char* extractionScript = R"(
(function() {
  if (window.__wgSeen) return;
  window.__wgSeen = true;
  var p = location.pathname;
  if (p == '/item/guanbi') { lygetjs('guanbi'); return; }
  if (p == '/item/nothing') return;
  lygetjs('gethtml', 'ignored');
  lygetjs('other', 'ignored');
  var version = window.jQuery ? jQuery.fn.jquery : 'none';
  setTimeout(function() {
    lygetjs('todaim', JSON.stringify({biaoti: p, mswenben: version + ' 最好', skutxt: 'S', zhutu: ' |@|@| ', n: 5}));
  }, 300);
})();
)";

// Three link checks are asked for at once, each for a page on the test server. The script served
// below runs in those pages and hands its data back through lygetjs, and the record built from it
// returns to the local page as the shown text.
TEST(FetchWindow, LinkChecksCaptureTheirOwnPages) {
    TestServer server;
    // The script marks the window, so a second injection into the same page does nothing. Its
    // gethtml and other calls must not end the check; the todaim call 300 ms later does, with the
    // data that counts.
    server.page("/application/jxc/view/default/cssjs/waibu.js", extractionScript);
    server.page("/item/a", "<!doctype html><title>a</title><p>商品 A</p>");
    server.page("/item/b", "<!doctype html><title>b</title><p>商品 B</p>");
    server.page("/item/guanbi", "<!doctype html><title>g</title>");
    const std::string o = server.origin();
    // Answers are filed by the text before the first "|", which is the path the script gave as
    // biaoti. A record of nothing but "|" has an empty first part and is filed as 'empty'. This
    // keeps the test independent of the order in which the checks finish.
    const std::string page = R"(<!doctype html><meta charset="utf-8"><script>
duroruvude('cikujiexi', 'gfck', JSON.stringify([{jixianci: '最好'}]));
var got = {}, count = 0;
window.dizevuz = {
  load: function() {},
  showjxc: function(kind, matches, shown) {
    got[shown.split('|')[0] || 'empty'] = [kind, matches, shown];
    if (++count == 3) duroruvude('nopen', ')" +
                             o + R"(/report?data=' + encodeURIComponent(JSON.stringify(got)));
  }
};
duroruvude('jiancejixianci', 'lianjie', ')" +
                             o + R"(/item/a', 'all');
duroruvude('jiancejixianci', 'lianjie', ')" +
                             o + R"(/item/b', 'all');
duroruvude('jiancejixianci', 'lianjie', ')" +
                             o + R"(/item/guanbi', 'all');
</script>)";
    Program program(page);
    program.start(o);
    const auto report = server.waitFor("/report", 120s);
    ASSERT_TRUE(report) << "not every link check answered";
    const std::string data = param(*report, "data");
    // Each check has its own page, and the library went in before the script ran.
    EXPECT_NE(
        data.find(
            R"("/item/a":["lianjie","[{\"jixianci\":\"最好\"}]","/item/a||||||||||2.1.4 最好||||||||||S|||||"])"),
        std::string::npos)
        << data;
    // The 2.1.4 is what the script read from jQuery itself; without the library it would say none.
    // The zhutu value of blanks and marks, and the number n, leave no text in the record.
    EXPECT_NE(
        data.find(
            R"("/item/b":["lianjie","[{\"jixianci\":\"最好\"}]","/item/b||||||||||2.1.4 最好||||||||||S|||||"])"),
        std::string::npos)
        << data;
    // Closed without data: 25 "|".
    EXPECT_NE(data.find(R"("empty":["lianjie","[]","|||||||||||||||||||||||||"])"),
              std::string::npos)
        << data;
}

}  // namespace
}  // namespace wg::e2e

namespace wg::e2e {
namespace {

// Packs three bytes into 24 bits and writes them as four 6-bit digits: "Man" becomes "TWFu". An
// empty input gives an empty string.
std::string base64(const std::string& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size, because size() - 2 would wrap round to a huge number for inputs
    // shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // char may be signed, and without the cast a byte of 0x80 or more would spread its sign
        // bits over the other two.
        const unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // One or two bytes are left over and are padded to a full group: "M" gives "TQ==" and "Ma"
    // gives "TWE=".
    if (i < in.size()) {
        unsigned v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], i + 1 < in.size() ? a[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

// Images handed in by the page, read by the reference service's OCR.
TEST(ImageCheck, UploadedImagesAreReadAndChecked) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.running());
    // The page passes this pair to the program in its ready call, as a signed-in service page
    // would, and the lists are then downloaded for that user.
    const auto [userId, loginKey] = service.signIn();
    // A second server that does nothing but record the page's report, apart from the service under
    // use.
    TestServer reports;
    const std::string fixture =
        test::readFile(std::string(WORDGUARD_SOURCE_DIR) + "/tests/fixtures/ocr-zuihao.png");
    ASSERT_FALSE(fixture.empty());
    // The counter rises only when both the number and the text match, and the check starts when it
    // reaches exactly 2, so it is sent once. The second image has no data on purpose, to show that
    // one failed image does not spoil the other's result.
    const std::string page = R"(<!doctype html><meta charset="utf-8"><script>
var libraryCloses = 0;
window.dizevuz = {
  // The check goes out once the downloaded lists are loaded.
  load: function(n, text) {
    if (n == 1 && text == '初始化中,请稍候...' && ++libraryCloses == 2) check();
  },
  showjxc: function(kind, matches, shown) {
    duroruvude('nopen', ')" + reports.origin() +
                             R"(/report?kind=' + encodeURIComponent(kind) +
      '&matches=' + encodeURIComponent(matches) + '&shown=' + encodeURIComponent(shown));
  }
};
function check() {
  duroruvude('jiancejixianci', 'chuantu', JSON.stringify([{img: 'data:image/png;base64,)" +
                             base64(fixture) +
                             R"(', id: 'p1'}, {img: '', id: 'p2'}]), 'all');
}
duroruvude('加载完成', ')" + userId +
                             "', '" + loginKey + R"(');
</script>)";
    Program program(page);
    // The second address sends the OCR requests to the same local service.
    program.start(service.origin(), service.origin() + "/rest/2.0/ocr/v1/general_basic");
    const auto report = reports.waitFor("/report", 120s);
    ASSERT_TRUE(report);
    EXPECT_EQ(param(*report, "kind"), "chuantu");
    // The official entry of the downloaded list, whole.
    EXPECT_EQ(param(*report, "matches").find(R"("jixianci":"最好","shuoming":)"), 36u)
        << param(*report, "matches");
    // Each image gives its id, "|@@|" and its result, and "|@@@|" parts the images. Text that was
    // read stands in brackets; a failure stands without them.
    EXPECT_EQ(param(*report, "shown"), "p1|@@|[最好]|@@@|p2|@@|识别失败：未能取得图片数据");
}

}  // namespace
}  // namespace wg::e2e

namespace wg::e2e {
namespace {

// A link check of the reference service's demo product page: the service's
// extraction script reads it in the fetch window, every image goes through the
// service's OCR, and the record comes back whole with the matched entries.
TEST(LinkCheck, DemoProductPageGivesItsRecordAndHits) {
    test::ServiceProcess service;
    ASSERT_TRUE(service.running());
    const auto [userId, loginKey] = service.signIn();
    TestServer reports;
    const std::string item = service.origin() + "/demo/item/1";
    // The link check waits for the second closing message of the lists, as it would otherwise run
    // against lists not yet loaded. The progress messages are collected from load along the way
    // and travel back joined by commas, together with the matched words.
    const std::string page = R"(<!doctype html><meta charset="utf-8"><script>
var libraryCloses = 0, progress = [];
window.dizevuz = {
  load: function(n, text) {
    if (text.indexOf('正在识别图片') == 0) progress.push(text);
    if (n == 1 && text == '初始化中,请稍候...' && ++libraryCloses == 2)
      duroruvude('jiancejixianci', 'lianjie', ')" +
                             item + R"(', 'gf');
  },
  showjxc: function(kind, matches, shown) {
    var words = JSON.parse(matches).map(function(e) { return e.jixianci; });
    duroruvude('nopen', ')" + reports.origin() +
                             R"(/report?words=' + encodeURIComponent(words.join(',')) +
      '&shown=' + encodeURIComponent(shown) + '&progress=' + encodeURIComponent(progress.join(',')));
  }
};
duroruvude('加载完成', ')" + userId +
                             "', '" + loginKey + R"(');
</script>)";
    Program program(page);
    program.start(service.origin(), service.origin() + "/rest/2.0/ocr/v1/general_basic");
    const auto report = reports.waitFor("/report", 180s);
    ASSERT_TRUE(report) << "the link check never answered";
    const std::string h = service.origin() + "/demo/img/";
    // Six fields parted by "|||||": title, three images, description, two images, variant names,
    // two images. Within an image field the parts are as in the image check, with the address in
    // place of the id. An image without text keeps its place with a message, so no image drops out
    // of the record.
    const std::string want =
        "304不锈钢真空保温杯 500ml 全网最低价 品质最好|||||" + h +
        "pinzhi-zuihao.png|@@|[品质最好]|@@@|" + h + "quanwang-diyi.png|@@|[全网第一]|@@@|" + h +
        "plain-blue.png|@@|图片中没有文字|||||"
        "采用 304 不锈钢内胆，真空断热，24 "
        "小时长效保温保冷，行业第一的真空工艺。\n食品级材质，绝对安全无毒，杯盖密封不漏水，是送礼首"
        "选。|||||" +
        h + "guojiaji-chanpin.png|@@|[国家级产品]|@@@|" + h +
        "dingji-pinzhi.png|@@|[顶级品质]|||||曜石黑 500ml\n珍珠白 500ml|||||" + h +
        "xiaoliang-guanjun.png|@@|[销量冠军]|@@@|" + h + "zhongshen-zhibao.png|@@|[终身质保]";
    EXPECT_EQ(param(*report, "shown"), want);
    // Commas at both ends let every word be searched for with its delimiters, the first and last
    // included. So ",最好," is not satisfied by a longer word such as 品质最好. Further words in the
    // list do not fail the test.
    const std::string words = "," + param(*report, "words") + ",";
    for (const char* w :
         {",全网最低价,", ",最好,", ",全网第一,", ",绝对,", ",国家级产品,", ",销量冠军,"}) {
        EXPECT_NE(words.find(w), std::string::npos) << w << " in " << words;
    }
    // Rebuilds what the page joined: "正在识别图片 1/7...,正在识别图片 2/7..." and so on. The 7 is the 3 + 2 +
    // 2 images of the record above, so a change to the demo page's images must be made in both
    // places.
    std::string progress;
    for (int i = 1; i <= 7; ++i)
        progress += (i > 1 ? "," : "") + std::string("正在识别图片 ") + std::to_string(i) + "/7...";
    // Full equality also checks the order and that no step is skipped or announced twice.
    EXPECT_EQ(param(*report, "progress"), progress);
}

}  // namespace
}  // namespace wg::e2e
