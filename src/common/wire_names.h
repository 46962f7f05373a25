#pragma once
// Every name the program shares with something outside it: the interface
// page and its bridge, the service's replies, the settings file and the files
// on disk. They are spelled exactly as the other side expects; the rest of
// the code refers to them by the English names here.

#include <string_view>

namespace wg::wire {

// The page functions the program defines in its views.
inline constexpr std::u16string_view mainBridgeFunction = u"duroruvude";  // main window's page
inline constexpr std::u16string_view fetchBridgeFunction = u"lygetjs";    // product page window

// Commands: the first argument of a call of the main window's page function.
namespace command {
inline constexpr std::u16string_view navigate = u"nopen";           // load an address here
inline constexpr std::u16string_view openExternal = u"wopen";       // open outside the program
inline constexpr std::u16string_view closeWithMessage = u"guanbi";  // say something, then quit
inline constexpr std::u16string_view showDevTools = u"showdev";     // the engine's developer tools
inline constexpr std::u16string_view pageReady = u"加载完成";  // page loaded: user id, login key
inline constexpr std::u16string_view replaceWordList =
    u"cikujiexi";  // the page's own copy of a list
inline constexpr std::u16string_view startCheck = u"jiancejixianci";    // kind, content, scope
inline constexpr std::u16string_view ensureOcrToken = u"getbdtonken";   // fetch the OCR token early
inline constexpr std::u16string_view libraryState = u"cikuzt";          // ask for the lists' state
inline constexpr std::u16string_view retryLibraries = u"chongshiciku";  // try the lists again
// Analyse a text: request id, kind ("wenan" or "dyks" picks the lists), text, scope.
inline constexpr std::u16string_view analyze = u"fenxi";
// Save a report the page made: format ("html", "csv", "pdf"), suggested
// file name, content.
inline constexpr std::u16string_view saveReport = u"baocun";
// Whole-shop batches: pick pictures (the program's dialog; "files" or
// "folder"), start ({"links","images","scope"}), pause, resume, cancel, retry
// the failed items, ask for the state, one item's result (its id), and
// everything a batch report needs.
inline constexpr std::u16string_view batchPickImages = u"piliangxuantu";
inline constexpr std::u16string_view batchStart = u"piliangkaishi";
inline constexpr std::u16string_view batchPause = u"piliangzanting";
inline constexpr std::u16string_view batchResume = u"piliangjixu";
inline constexpr std::u16string_view batchCancel = u"piliangquxiao";
inline constexpr std::u16string_view batchRetry = u"piliangchongshi";
inline constexpr std::u16string_view batchState = u"piliangzhuangtai";
inline constexpr std::u16string_view batchItem = u"piliangxiangqing";
inline constexpr std::u16string_view batchReport = u"piliangbaogao";
// Show the batch's product pages while they load: "1" yes, anything else no.
inline constexpr std::u16string_view batchWatchPages = u"piliangguankan";
// Stop the running single check (no arguments); a link check's page window closes.
inline constexpr std::u16string_view cancelCheck = u"quxiaojiance";
}  // namespace command

// Commands of the product page window's page function.
namespace fetchCommand {
inline constexpr std::u16string_view close = u"guanbi";      // close the window, nothing captured
inline constexpr std::u16string_view delivered = u"todaim";  // the captured record JSON, then close
}  // namespace fetchCommand

// The page object the page's functions hang on.
inline constexpr std::u16string_view pageObject = u"dizevuz";

// The page's functions the program calls (members of pageObject).
namespace pageFunction {
inline constexpr std::u16string_view busy = u"load";            // 0 shows, 1 hides the overlay
inline constexpr std::u16string_view showResult = u"showjxc";   // kind, entries, shown text
inline constexpr std::u16string_view libraryState = u"cikuzt";  // the lists' state name
// An analysis: the request id and the result document as JSON text.
inline constexpr std::u16string_view analysisResult = u"fenxijieguo";
// A report's saving: format, "ok" / "cancel" / "error", the path or the message.
inline constexpr std::u16string_view reportSaved = u"baocunjieguo";
// Where the recognised lines of an image or link check stand in the pictures.
inline constexpr std::u16string_view textBoxes = u"wenzikuang";
// How a check ended (checked, partial, failed) with its reasons, as JSON
// text; sent just before its showjxc. A page without it ignores it.
inline constexpr std::u16string_view checkOutcome = u"jianceztai";
// A check's analysis: its kind and the analysis document as JSON text; sent
// after the outcome and before showjxc. A page without it ignores it.
inline constexpr std::u16string_view checkAnalysis = u"jiancefenxi";
// The batch: pictures picked, its state, one item's result, the report's data.
inline constexpr std::u16string_view batchPicked = u"piliangtupian";
inline constexpr std::u16string_view batchStateName = u"piliangzhuangtai";
inline constexpr std::u16string_view batchItemResult = u"piliangxiangqing";
inline constexpr std::u16string_view batchReportData = u"piliangbaogao";
// Something outside the program could not be opened: the message to show.
inline constexpr std::u16string_view openFailed = u"dakaishibai";
}  // namespace pageFunction

// Check kinds and scopes, as the page sends them.
namespace check {
inline constexpr std::u16string_view text = u"wenan";           // pasted copy
inline constexpr std::u16string_view images = u"chuantu";       // uploaded images
inline constexpr std::u16string_view productLink = u"lianjie";  // a product page by its link
inline constexpr std::u16string_view shortVideo = u"dyks";      // short-video copy
inline constexpr std::u16string_view allLists = u"all";         // official and personal
inline constexpr std::u16string_view officialOnly = u"gf";      // the official list only
inline constexpr std::u16string_view personalOnly = u"my";      // the personal list only
}  // namespace check

// Members of a word-list entry.
namespace entry {
inline constexpr std::string_view word = "jixianci";         // the word itself
inline constexpr std::string_view category = "fenlei";       // its category
inline constexpr std::string_view explanation = "shuoming";  // why it is not allowed
inline constexpr std::string_view replacement = "tihuan";    // what to write instead
}  // namespace entry

// The four lists: members of the service's reply (and the page's cikujiexi
// names) and the cache file prefixes.
namespace list {
inline constexpr std::string_view officialGeneralMember = "gfck";
inline constexpr std::string_view personalGeneralMember = "grck";
inline constexpr std::string_view officialShortVideoMember = "gfdyck";
inline constexpr std::string_view personalShortVideoMember = "grdyck";
inline constexpr std::string_view officialGeneralFile = "gf";  // + user id + cacheFileSuffix
inline constexpr std::string_view personalGeneralFile = "gr";
inline constexpr std::string_view officialShortVideoFile = "gfdy";
inline constexpr std::string_view personalShortVideoFile = "grdy";
inline constexpr std::string_view cacheFileSuffix = ".pakv16";
// The user's allow phrases (never a claim) of each edition, as the page
// hands them over with cikujiexi: a JSON array of strings.
inline constexpr std::u16string_view allowGeneralMember = u"bmck";
inline constexpr std::u16string_view allowShortVideoMember = u"bmdyck";
}  // namespace list

// The settings file beside the program and its keys.
namespace setting {
inline constexpr std::string_view fileName = "vizivev.ini";
inline constexpr std::string_view listsDownloadedOn = "cikuup";  // date of the last full download
inline constexpr std::string_view desktopUserAgent = "zsua";     // "1": pages see a desktop browser
// Seconds a product page has to load and deliver its data (default 30).
inline constexpr std::string_view pageTimeout = "yemianchaoshi";
// "1": a batch's product pages are shown while they load (off by default).
inline constexpr std::string_view watchBatchPages = "piliangguankan";
}  // namespace setting

// Folders under the program directory.
namespace folder {
inline constexpr std::string_view data = "Usdata";       // cache files, browser data, log
inline constexpr std::string_view temporary = "tmp";     // under data
inline constexpr std::string_view localPage = "weblod";  // under data: a local interface page
}  // namespace folder

// Members of a captured product record (the extraction script's JSON).
namespace captured {
inline constexpr const char* title = "biaoti";
inline constexpr const char* mainImages = "zhutu";
inline constexpr const char* descriptionText = "mswenben";
inline constexpr const char* descriptionImages = "msimgall";
inline constexpr const char* skuText = "skutxt";
inline constexpr const char* skuImages = "skuimgall";
}  // namespace captured

// The analysis document (analysisJson): the page, the batch's records and
// wordguard-check's JSON output read it. Its names are plain words other
// documents use too, so the wire_literals test leaves their spelling
// elsewhere alone.
namespace analysisDocument {
inline constexpr const char* hits = "hits";
inline constexpr const char* entries = "entries";  // the plain check's entries
inline constexpr const char* count = "count";      // hits not allowed
inline constexpr const char* truncated = "truncated";
inline constexpr const char* omitted = "omitted";
inline constexpr const char* error = "error";  // a text refused as too long
// Members of a hit.
inline constexpr const char* word = "word";
inline constexpr const char* found = "found";
inline constexpr const char* start = "start";  // code points
inline constexpr const char* end = "end";
inline constexpr const char* start16 = "start16";  // UTF-16 units
inline constexpr const char* end16 = "end16";
inline constexpr const char* line = "line";
inline constexpr const char* column = "column";
inline constexpr const char* kind = "kind";  // exact, variant, allowed
inline constexpr const char* reasons = "reasons";
inline constexpr const char* allowedBy = "allowedBy";
inline constexpr const char* source = "source";  // official, personal
inline constexpr const char* lists = "lists";    // general, shortvideo
inline constexpr const char* field = "field";
inline constexpr const char* picture = "picture";
inline constexpr const char* pictureLine = "pictureLine";
// Values.
inline constexpr const char* exact = "exact";
inline constexpr const char* variant = "variant";
inline constexpr const char* allowed = "allowed";
inline constexpr const char* official = "official";
inline constexpr const char* personal = "personal";
inline constexpr const char* general = "general";
inline constexpr const char* shortVideo = "shortvideo";
inline constexpr const char* width = "width";
inline constexpr const char* traditional = "traditional";
inline constexpr const char* lookalike = "lookalike";
inline constexpr const char* numeral = "numeral";
inline constexpr const char* separator = "separator";
// A hit's field in a record other than the captured ones.
inline constexpr const char* titleField = "title";
inline constexpr const char* imagesField = "images";  // an image check's pictures
}  // namespace analysisDocument

}  // namespace wg::wire

// The reference service's side of the wire: the addresses, parameters and
// reply members the program, the interface page and the extraction script
// use with it.
namespace wg::wire::service {

// Addresses (the demo shop's own pages aside).
namespace path {
inline constexpr const char* init = "/jxc/app/init";  // the interface page
inline constexpr const char* login = "/jxc/app/login";
inline constexpr const char* logout = "/jxc/app/logout";
inline constexpr const char* api = "/jxc/app/api/";  // every path below it answers JSON
inline constexpr const char* session = "/jxc/app/api/session";
inline constexpr const char* apiLogin = "/jxc/app/api/login";
inline constexpr const char* words = "/jxc/app/api/words";
inline constexpr const char* wordsDelete = "/jxc/app/api/words/delete";
inline constexpr const char* official = "/jxc/app/api/official";
inline constexpr const char* allow = "/jxc/app/api/allow";
inline constexpr const char* allowDelete = "/jxc/app/api/allow/delete";
inline constexpr const char* libraries = "/jxc/app/appget.html";  // lists and the OCR token
inline constexpr const char* ocr = "/rest/2.0/ocr/v1/general_basic";
inline constexpr const char* extractionScript = "/application/jxc/view/default/cssjs/waibu.js";
}  // namespace path

// Query and form parameters.
namespace param {
inline constexpr const char* loginKey = "loginkey";
inline constexpr const char* edition = "edition";  // editionGeneral or editionShortVideo
inline constexpr const char* phrase = "phrase";    // an allow phrase
inline constexpr const char* name = "name";
inline constexpr const char* password = "password";
inline constexpr const char* request = "typs";  // of the libraries address
inline constexpr const char* requestLibraries = "getciku";
inline constexpr const char* requestOcrToken = "getocrtoken";
inline constexpr const char* accessToken = "access_token";
inline constexpr const char* image = "image";
// The program's marker on the pages it opens, and its version.
inline constexpr const char* appMarker = "app";
inline constexpr const char* appVersion = "bb";
}  // namespace param

inline constexpr const char* editionGeneral = "general";
inline constexpr const char* editionShortVideo = "shortvideo";
inline constexpr const char* sessionCookie = "wgsession";

// Members of the JSON replies.
namespace reply {
inline constexpr const char* error = "error";
inline constexpr const char* count = "count";      // a personal list's size after a change
inline constexpr const char* added = "added";      // the entry a change added
inline constexpr const char* removed = "removed";  // the word a change removed
inline constexpr const char* signedIn = "signedIn";
inline constexpr const char* userId = "userId";
inline constexpr const char* name = "name";
inline constexpr const char* loginKey = "loginKey";
inline constexpr const char* ocrToken = "token";
// Shape-only members of the libraries reply.
inline constexpr const char* keyText = "keyStr";
inline constexpr const char* ivText = "ivkey";
}  // namespace reply

// Members of the OCR endpoint's reply.
namespace ocr {
inline constexpr const char* logId = "log_id";
inline constexpr const char* errorCode = "error_code";
inline constexpr const char* errorMessage = "error_msg";
inline constexpr const char* lines = "words_result";
inline constexpr const char* lineCount = "words_result_num";
inline constexpr const char* words = "words";
inline constexpr const char* location = "location";
inline constexpr const char* left = "left";
inline constexpr const char* top = "top";
inline constexpr const char* width = "width";
inline constexpr const char* height = "height";
}  // namespace ocr

}  // namespace wg::wire::service
