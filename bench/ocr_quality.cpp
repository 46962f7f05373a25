// wordguard_ocr_quality: Tesseract and PP-OCRv4 side by side on the seeded
// synthetic set (bench/ocr_set): planted-word recall, character recall, CPU
// per image, load time and the workers' memory; then the 20-image link check
// end to end through the real wordguard-service with each engine.
//
//   wordguard_ocr_quality [--set DIR | --seed N] [--engine tesseract|ppocr|both]
//                         [--limit N] [--json FILE] [--no-link] [--link-images N]
//                         [--image-delay-ms N] [--service BIN] [--worker FILE]
//                         [--node PROGRAM] [--verbose]
// The link check serves the set's grey JPEGs (the program greys them again)
// and uses the service's own engine settings; --worker/--node only change the
// in-process PP-OCR engine.
#include <httplib.h>
#include <json/json.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/product_record.h"
#include "common/text.h"
#include "imaging/qt_image_codec.h"
#include "ocr/ocr_client.h"
#include "ocr_quality_score.h"
#include "ocr_set/ocr_set.h"
#include "service/ocr/ocr.h"
#include "service/ocr/ppocr_engine.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using wg::bench::OcrSetImage;

// ---------------------------------------------------------------- clocks

double cpuMs(clockid_t clock) {
    // Zeroed first, so a clock that cannot be read gives 0 and not a random value.
    timespec t{};
    ::clock_gettime(clock, &t);
    // Seconds and nanoseconds both become milliseconds: 1 s and 250,000,000 ns give 1250.
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
// Counts the calling thread alone. Work that an engine hands to other threads is missing here and
// shows up in processCpuMs().
double threadCpuMs() {
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}
// Sums the CPU time of all threads in this process, so for an engine running in parallel it can
// exceed the wall time.
double processCpuMs() {
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

// Uses the steady clock, so a change of the system time during a run cannot distort a duration.
double wallMs(steady_clock::time_point since) {
    return duration<double, std::milli>(steady_clock::now() - since).count();
}

// utime + stime of another process, from /proc (clock ticks: 10 ms steps).
std::optional<double> otherProcessCpuMs(int pid) {
    // A pid of -1 is how the caller says there is no worker to follow.
    if (pid <= 0) return std::nullopt;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The second field is the program name in brackets, which may itself hold spaces or brackets.
    // Searching for the last closing bracket finds its true end. A process that has gone leaves
    // the text empty and ends in nullopt.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skipping the bracket and the space puts the stream at field 3, which is why the loop below
    // starts counting at 3.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        // Fields 14 and 15 are the user and system time, counted in clock ticks.
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // With 100 ticks per second, 25 ticks are 250 ms.
    return static_cast<double>(utime + stime) * 1000.0 /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using namespace wg::bench::quality;

// Runs the pictures one by one and appends one score for each in the same order. Later code pairs
// scores[i] with images[i] by position, so a picture must not be skipped here, even when its
// recognition fails. bytes must run parallel to images as well.
void measure(EngineRun& run, wg::service::OcrEngine& engine, const std::vector<OcrSetImage>& images,
             const std::vector<std::string>& bytes, bool ppocr,
             const std::function<int()>& workerPid, bool verbose) {
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Asked again for each picture, because the engine may have a different worker process by
        // then.
        const int pid = workerPid ? workerPid() : -1;
        const auto workerBefore = otherProcessCpuMs(pid);
        // The clocks are read right around the call, so scoring and the /proc reads stay outside
        // the interval.
        const double t0 = threadCpuMs(), p0 = processCpuMs();
        const auto w0 = steady_clock::now();
        const wg::service::OcrResult result = engine.recognize(bytes[i]);
        const double wall = wallMs(w0);
        const double t1 = threadCpuMs(), p1 = processCpuMs();
        const auto workerAfter = otherProcessCpuMs(pid);
        ImageScore s = scoreResult(images[i], result);
        s.wallMs = wall;
        s.threadCpuMs = t1 - t0;
        s.processCpuMs = p1 - p0;
        // The engine's own CPU figure is optional. Dividing its count by 1000 takes it as
        // microseconds and gives milliseconds.
        if (result.engineCpu)
            s.engineCpuMs = static_cast<double>(result.engineCpu->count()) / 1000.0;
        // The /proc difference is kept only if both readings worked and the same process is still
        // the worker. Otherwise it would subtract the times of two different processes.
        if (workerBefore && workerAfter && workerPid && workerPid() == pid)
            s.workerProcCpuMs = *workerAfter - *workerBefore;
        // Tesseract runs in this process (and its OpenMP threads): every
        // thread of the process counts. PP-OCR: the worker's own figure plus
        // what this process spent (decoding, the pipe).
        s.cpuMs = ppocr ? s.engineCpuMs.value_or(s.workerProcCpuMs.value_or(0)) + s.processCpuMs
                        : s.processCpuMs;
        // Goes to stderr, so the report on stdout stays free of progress lines.
        if (verbose) {
            std::string text;
            for (const auto& l : s.lines) text += "[" + l + "]";
            std::fprintf(stderr, "%-8s %-18s %-6s %2zu/%zu cpu %7.1f ms wall %7.1f ms %s\n",
                         run.key.c_str(), images[i].file.c_str(), s.status.c_str(), s.found.size(),
                         images[i].planted.size(), s.cpuMs, s.wallMs, text.c_str());
        }
        // The score is moved away, so the verbose output above has to come first.
        run.scores.push_back(std::move(s));
    }
    // The report shows figures for an engine only when this is set, and otherwise prints dashes
    // and the reason.
    run.ran = true;
}

// ---------------------------------------------------------------- the link check

// Serves set images as /img/N.jpg, each after an optional delay.
class ImageHost {
  public:
    // The handler captures this and reads images_ from the server's threads. That needs no lock
    // because the vector is filled before the server starts and is not changed afterwards. The
    // object must stay at its address while it serves.
    ImageHost(std::vector<std::string> images, int delayMs) : images_(std::move(images)) {
        server_.Get(R"(/img/(\d+)\.jpg)",
                    [this, delayMs](const httplib::Request& req, httplib::Response& r) {
                        if (delayMs > 0) std::this_thread::sleep_for(milliseconds(delayMs));
                        const std::size_t i = std::stoul(req.matches[1].str());
                        // A number beyond the set answers 404 instead of reading past the vector.
                        if (i >= images_.size()) {
                            r.status = 404;
                            return;
                        }
                        r.set_content(images_[i], "image/jpeg");
                    });
        // The port has to be bound before the thread starts, since url() depends on it as soon as
        // the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(5));
    }
    ~ImageHost() {
        // Stopping first lets the listening thread return, so the join can finish before the
        // members it uses are destroyed.
        server_.stop();
        thread_.join();
    }
    std::string url(std::size_t i) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/img/" + std::to_string(i) + ".jpg";
    }

  private:
    std::vector<std::string> images_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// The outcome of one engine's link check. While ran is false, skipped holds the reason and the
// figures keep their zeros. Once ran is true, the times and counts are those of a completed check.
struct LinkRun {
    std::string engine;
    bool ran = false;
    std::string skipped;
    std::string serviceEngineLine;  // what the service says serves
    double warmMs = 0;              // the first recognition (engine start)
    double wallMs = 0;              // the whole link check
    std::size_t hits = 0, planted = 0;
    int failures = 0;  // images whose text is a failure text
};

// Returns what the program prints for --help. Both output streams are joined, so it does not
// matter which one carries the text. If the command cannot be started the result is empty, which
// the caller treats as the option being absent.
std::string serviceHelp(const fs::path& binary) {
    std::string out;
    if (FILE* p = ::popen(("'" + binary.string() + "' --help 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// Starts a service with the given engine, signs in and sends one captured record with all the
// images through the client side. Each obstacle on the way returns early with a reason in skipped,
// so one engine that cannot run does not stop the other's check or the report.
LinkRun linkCheck(const std::string& engine, const fs::path& binary,
                  const std::vector<OcrSetImage>& chosen, const std::vector<std::string>& bytes,
                  int delayMs) {
    LinkRun run;
    run.engine = engine;
    if (!fs::exists(binary)) {
        run.skipped = "no service binary at " + binary.string();
        return run;
    }
    // Looks for the option in the help text first, so a binary without it is reported as such and
    // not as a service that failed to start.
    if (serviceHelp(binary).find("--ocr-engine") == std::string::npos) {
        run.skipped = "this wordguard-service has no --ocr-engine option yet";
        return run;
    }
    // Declared before the client and the image host, so the service process outlives both when the
    // function returns.
    wg::test::ServiceProcess service({"--ocr-engine", engine}, "demo-password-1", binary);
    if (!service.running()) {
        run.skipped = "wordguard-service --ocr-engine " + engine + " did not start";
        return run;
    }
    const auto [userId, loginKey] = service.signIn();
    if (loginKey.empty()) {
        run.skipped = "could not sign the demo user in";
        return run;
    }
    // Serves the pictures over loopback, so the check includes real downloads with the requested
    // delay.
    ImageHost host(bytes, delayMs);
    wg::ServiceClient client(wg::resolveEndpoints(
        service.origin().c_str(), (service.origin() + "/rest/2.0/ocr/v1/general_basic").c_str()));
    wg::QtImageCodec codec;
    // The callback keeps its own copy of the key, so it does not depend on the structured binding
    // above.
    wg::OcrClient ocr(client, codec, [key = loginKey] { return wg::toUtf16(key); });
    // The first recognition starts the engine (Tesseract's data, PP-OCR's
    // workers and models): timed apart from the check.
    const auto w0 = steady_clock::now();
    (void)ocr.recognizeImageText(u"data:image/jpeg;base64," +
                                 wg::toUtf16(wg::base64Encode(bytes[0])));
    // Stored apart from wallMs, so the engine's start does not count towards the check itself.
    run.warmMs = wallMs(w0);

    wg::WordLibrary library;
    wg::CaptureRunner runner(ocr, library, nullptr);
    std::string list;
    // The separator goes before all links but the first: two images give "url0|@|@|url1".
    for (std::size_t i = 0; i < bytes.size(); ++i) list += (i ? "|@|@|" : "") + host.url(i);
    // Built by hand without escaping, which works because the loopback links contain neither
    // quotes nor backslashes.
    const std::u16string captured = wg::toUtf16("{\"biaoti\":\"t\",\"zhutu\":\"" + list + "\"}");
    const auto t0 = steady_clock::now();
    const std::u16string record = runner.recordFromCapture(captured);
    run.wallMs = wallMs(t0);

    const std::string text = wg::toUtf8(record);
    // Text and planted words go through the same normalisation, so differences that it removes do
    // not count as misses.
    const std::u32string all = normalised(text);
    // A word counts as found wherever it stands in the record, not just in the text of its own
    // picture. If two pictures carry the same word, reading it once scores both, so this figure
    // can be kinder than the per-picture recall.
    for (const auto& image : chosen)
        for (const auto& word : image.planted) {
            ++run.planted;
            if (all.find(normalised(word)) != std::u32string::npos) ++run.hits;
        }
    // Counts the occurrences of the failure text. Moving on by one byte after each find keeps the
    // search from stopping at the same place.
    for (std::size_t at = 0; (at = text.find("识别失败", at)) != std::string::npos; ++at)
        ++run.failures;
    run.ran = true;
    return run;
}

// ---------------------------------------------------------------- output

std::string ratio(std::size_t a, std::size_t b) {
    return std::to_string(a) + "/" + std::to_string(b);
}
// Formats with a fixed number of decimals, one unless told otherwise, so 12.34 becomes "12.3".
std::string fixed(double v, int digits = 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}
// 3 of 4 gives "75.0%". A total of zero gives a dash, which avoids the division and tells "nothing
// to find" from "found nothing".
std::string percent(std::size_t a, std::size_t b) {
    return b ? fixed(100.0 * static_cast<double>(a) / static_cast<double>(b)) + "%" : "-";
}

// Turns the totals of one engine, for one style or for all, into a JSON object. Recalls are
// fractions from 0 to 1, not percentages. Where there is nothing to recall the value is 0.0,
// unlike the dash in the table, so a reader should look at planted or charsTruth too.
Json::Value totalsJson(const Totals& t) {
    Json::Value v(Json::objectValue);
    v["images"] = t.images;
    v["found"] = static_cast<Json::UInt64>(t.found);
    v["planted"] = static_cast<Json::UInt64>(t.planted);
    v["plantedRecall"] =
        t.planted ? static_cast<double>(t.found) / static_cast<double>(t.planted) : 0.0;
    v["charsMatched"] = static_cast<Json::UInt64>(t.matched);
    v["charsTruth"] = static_cast<Json::UInt64>(t.truth);
    v["charRecall"] = t.truth ? static_cast<double>(t.matched) / static_cast<double>(t.truth) : 0.0;
    v["cpuMsMean"] = mean(t.cpu);
    v["cpuMsP90"] = percentile(t.cpu, 0.9);
    v["wallMsMean"] = mean(t.wall);
    v["wallMsP90"] = percentile(t.wall, 0.9);
    v["failed"] = t.failed;
    return v;
}

// Returns the exit code, so main can leave with "return usage()".
int usage() {
    std::fprintf(
        stderr,
        "usage: wordguard_ocr_quality [--set DIR | --seed N] [--engine tesseract|ppocr|both]\n"
        "         [--limit N] [--json FILE] [--no-link] [--link-images N]\n"
        "         [--image-delay-ms N] [--service BIN] [--worker FILE] [--node PROGRAM]\n"
        "         [--verbose]\n");
    return 2;
}

// Follows the link to the running executable, so the service is looked for beside this program
// whatever folder it was started from. If the link cannot be read, the current folder is used.
fs::path programDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

// Runs in a fixed order: options, the picture set, warming each engine, measuring each engine, the
// table, the link check and the JSON file. The engines are measured one after the other so that
// they do not compete for the cores. An engine that cannot run stays in the report with its
// reason, and the exit code is still 0. Wrong options give 2, and a set that cannot be made or
// read gives 1.
int main(int argc, char** argv) {
    fs::path setDir;
    std::uint64_t seed = wg::bench::kOcrSetDefaultSeed;
    std::string engines = "both";
    int limit = 0;
    fs::path jsonPath;
    bool link = true;
    int linkImages = 20;
    int delayMs = 0;
    bool verbose = false;
    fs::path serviceBinary = programDir() / "wordguard-service";
    fs::path worker = fs::path(WORDGUARD_SOURCE_DIR) / "service/ocr-worker/worker.js";
    std::string node = "node";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it as an option. As the last argument
        // an option has no value, and the null leads to the usage text.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--no-link") {
            link = false;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--set" || a == "--seed" || a == "--engine" || a == "--limit" ||
                   a == "--json" || a == "--link-images" || a == "--image-delay-ms" ||
                   a == "--service" || a == "--worker" || a == "--node") {
            if (!(v = value())) return usage();
            if (a == "--set") setDir = v;
            if (a == "--seed") seed = std::strtoull(v, nullptr, 10);
            if (a == "--engine") engines = v;
            // atoi gives 0 for text that is not a number, and a limit of 0 or below leaves the set
            // whole.
            if (a == "--limit") limit = std::atoi(v);
            if (a == "--json") jsonPath = v;
            if (a == "--link-images") linkImages = std::atoi(v);
            if (a == "--image-delay-ms") delayMs = std::atoi(v);
            if (a == "--service") serviceBinary = v;
            if (a == "--worker") worker = v;
            if (a == "--node") node = v;
        } else {
            return usage();
        }
    }
    // Checked once here, so the two tests below can each rule out the other engine's name and
    // still cover "both".
    if (engines != "both" && engines != "tesseract" && engines != "ppocr") return usage();
    const bool wantTesseract = engines != "ppocr";
    const bool wantPpocr = engines != "tesseract";

    // Stands ahead of the code that reads or draws the set, and lives until main returns.
    wg::bench::OcrSetApplication app(argc, argv);

    // The set: the one given, or a fresh one in a temporary folder.
    std::string error;
    std::vector<OcrSetImage> images;
    fs::path tempDir;
    if (!setDir.empty()) {
        images = wg::bench::readOcrSetManifest(setDir, &error);
    } else {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and tmpl
        // then holds the real folder name.
        std::string tmpl = (fs::temp_directory_path() / "wg-ocr-set-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return 1;
        }
        // tempDir is filled in this branch alone. It marks the folder for removal at the end,
        // while a folder given with --set is left as it is.
        tempDir = setDir = tmpl;
        wg::bench::OcrSetOptions options;
        options.out = setDir;
        options.seed = seed;
        images = wg::bench::generateOcrSet(options, &error);
    }
    // From here on there is at least one picture, which the later uses of bytes[0] and images[0]
    // rely on.
    if (images.empty()) {
        std::fprintf(stderr, "wordguard_ocr_quality: %s\n", error.c_str());
        return 1;
    }
    // --limit N: N pictures spread evenly over the set (every style).
    if (limit > 0 && static_cast<std::size_t>(limit) < images.size()) {
        // Picture k comes from position k * size / limit: 4 out of 10 takes positions 0, 2, 5 and
        // 7.
        std::vector<OcrSetImage> some;
        for (int k = 0; k < limit; ++k)
            some.push_back(images[static_cast<std::size_t>(k) * images.size() /
                                  static_cast<std::size_t>(limit)]);
        images = std::move(some);
    }
    std::vector<std::string> bytes;
    // Read after the limit is applied, so bytes[i] belongs to images[i]. Loading the files now
    // also keeps disk reads out of the timings.
    for (const auto& image : images) bytes.push_back(readFile(setDir / image.file));
    std::size_t plantedTotal = 0;
    for (const auto& image : images) plantedTotal += image.planted.size();
    std::fprintf(stderr, "set: %s, %zu images, %zu planted words\n", setDir.c_str(), images.size(),
                 plantedTotal);

    // One recognition at a time for each engine, the service's time limit.
    wg::service::OcrLimits limits = wg::service::defaultOcrLimits();
    // A single recognition at a time, so the CPU readings around a call belong to one picture.
    limits.concurrent = 1;
    limits.queued = 1;

    // Both records exist even for an engine that was not selected, but only selected ones enter
    // the report.
    EngineRun tess, pp;
    tess.name = "Tesseract";
    tess.key = "tesseract";
    pp.name = "PP-OCRv4";
    pp.key = "ppocr";
    std::unique_ptr<wg::service::OcrEngine> tesseract;
    std::unique_ptr<wg::service::PpOcrEngine> ppocr;

    if (wantTesseract) {
        tesseract = std::make_unique<wg::service::OcrEngine>(wg::service::kOcrLanguages, limits);
        // Warm: the first call loads the language data; the load time is what
        // it took beyond a second reading of the same picture.
        auto w0 = steady_clock::now();
        const auto first = tesseract->recognize(bytes[0]);
        tess.firstCallMs = wallMs(w0);
        w0 = steady_clock::now();
        tesseract->recognize(bytes[0]);
        // A first call of 900 ms and a second of 300 ms give 600 ms of loading. The floor of 0
        // covers a second call that happens to be slower than the first.
        tess.loadMs = std::max(0.0, tess.firstCallMs - wallMs(w0));
        tess.loadNote = "first call minus a second call on the same picture";
        // Letting the engine go here is what skips its measurement further down, and the detail
        // becomes the reason in the report.
        if (first.status == wg::service::OcrResult::Status::EngineUnavailable) {
            tess.skipped = first.detail;
            tesseract.reset();
        }
    }
    if (wantPpocr) {
        wg::service::PpOcrSetup setup;
        setup.worker = worker;
        setup.node = node;
        // Asks what the setup lacks before an engine is created, so a missing part is reported by
        // name.
        if (const auto missing = wg::service::ppOcrMissing(setup)) {
            pp.skipped = *missing;
            std::fprintf(stderr, "PP-OCRv4 cannot run: %s\n", missing->c_str());
        } else {
            ppocr = std::make_unique<wg::service::PpOcrEngine>(setup, limits);
            const auto w0 = steady_clock::now();
            // When no worker gets ready the engine is dropped, and the null pointer skips the
            // measurement below.
            if (!ppocr->warmUp()) {
                pp.skipped = "no worker became ready";
                ppocr.reset();
            } else {
                pp.firstCallMs = wallMs(w0);
                // With several workers the slowest load counts.
                for (const auto& w : ppocr->workers())
                    pp.loadMs = std::max(pp.loadMs, static_cast<double>(w.loadTime.count()));
                pp.loadNote = "the worker's load time (models)";
                ppocr->recognize(bytes[0]);  // the first picture through ONNX Runtime
            }
        }
    }

    if (tesseract) {
        std::fprintf(stderr, "Tesseract: %zu images...\n", images.size());
        // The empty function means there is no worker process, so the /proc readings are left out
        // and the CPU time is that of this process.
        measure(tess, *tesseract, images, bytes, false, {}, verbose);
    }
    if (ppocr) {
        std::fprintf(stderr, "PP-OCRv4: %zu images...\n", images.size());
        // A plain pointer for the callback. It stays valid because the engine is released only
        // after measure() has returned.
        auto* engine = ppocr.get();
        measure(
            pp, *ppocr, images, bytes, true,
            [engine] {
                // Follows the first worker in the list, and -1 stands for none at the moment.
                const auto w = engine->workers();
                return w.empty() ? -1 : w[0].pid;
            },
            verbose);
        // Read while the workers are still alive and after all pictures are done, so the peak
        // covers the whole run. The figures are summed over the workers and converted to MiB.
        double rss = 0, peak = 0;
        for (const auto& w : ppocr->workers()) {
            rss += static_cast<double>(w.residentBytes) / (1 << 20);
            peak += static_cast<double>(w.peakResidentBytes) / (1 << 20);
        }
        pp.rssMiB = rss;
        pp.peakRssMiB = peak;
    }

    // ---- the table
    std::vector<EngineRun*> runs;
    // An engine that was selected but could not run is included too, so it gets its columns with
    // dashes.
    if (wantTesseract) runs.push_back(&tess);
    if (wantPpocr) runs.push_back(&pp);
    std::ostringstream out;
    // Styles are kept in the order they first appear in the set, which fixes the order of the
    // rows.
    std::vector<std::string> styles;
    for (const auto& image : images)
        if (std::find(styles.begin(), styles.end(), image.style) == styles.end())
            styles.push_back(image.style);

    out << "| style | images |";
    for (auto* r : runs) out << " " << r->name << " found/planted |";
    for (auto* r : runs) out << " " << r->name << " chars |";
    for (auto* r : runs) out << " " << r->name << " CPU ms mean / p90 |";
    out << "\n|---|---:|";
    // Three columns for each engine: words, characters and CPU. The number has to match the three
    // header loops above, or the Markdown table breaks.
    for (std::size_t k = 0; k < runs.size() * 3; ++k) out << "---:|";
    out << "\n";
    std::vector<std::string> rows = styles;
    // The empty name stands for the whole set, so the last row holds the overall figures.
    rows.push_back("");
    for (const auto& style : rows) {
        out << "| " << (style.empty() ? "**all**" : style) << " | ";
        int n = 0;
        // The condition adds 1 for a picture of this style, or for each picture in the overall
        // row.
        for (const auto& image : images) n += style.empty() || image.style == style;
        out << n << " |";
        // One loop for each measure and not one for each engine, so the same measure of both
        // engines stands side by side. The order must follow the header.
        for (auto* r : runs) {
            if (!r->ran) {
                out << " - |";
                continue;
            }
            const Totals t = totals(*r, images, style);
            out << " " << ratio(t.found, t.planted) << " (" << percent(t.found, t.planted) << ") |";
        }
        for (auto* r : runs) {
            if (!r->ran) {
                out << " - |";
                continue;
            }
            const Totals t = totals(*r, images, style);
            out << " " << percent(t.matched, t.truth) << " |";
        }
        for (auto* r : runs) {
            if (!r->ran) {
                out << " - |";
                continue;
            }
            const Totals t = totals(*r, images, style);
            out << " " << fixed(mean(t.cpu), 0) << " / " << fixed(percentile(t.cpu, 0.9), 0)
                << " |";
        }
        out << "\n";
    }
    out << "\n";
    for (auto* r : runs) {
        if (!r->ran) {
            out << "- " << r->name << ": not measured ("
                << (r->skipped.empty() ? "not selected" : r->skipped) << ")\n";
            continue;
        }
        const Totals t = totals(*r, images, "");
        out << "- " << r->name << ": planted " << ratio(t.found, t.planted) << " ("
            << percent(t.found, t.planted) << "), chars " << percent(t.matched, t.truth) << ", CPU "
            << fixed(mean(t.cpu), 0) << " ms mean / " << fixed(percentile(t.cpu, 0.9), 0)
            << " ms p90, wall " << fixed(mean(t.wall), 0) << " ms mean, load "
            << fixed(r->loadMs, 0) << " ms (" << r->loadNote << ")";
        // Present when the engine has worker processes. The peak is set together with it, so it
        // can be read here without a test of its own.
        if (r->rssMiB)
            out << ", worker RSS " << fixed(*r->rssMiB) << " MiB now / " << fixed(*r->peakRssMiB)
                << " MiB peak";
        if (t.failed) out << ", " << t.failed << " not ok";
        out << "\n";
    }
    std::optional<double> cpuRatio, cpuRatioThread;
    if (tess.ran && pp.ran) {
        // Above 1 means PP-OCRv4 needs more CPU: means of 300 ms and 200 ms give 1.50.
        const double a = mean(totals(tess, images, "").cpu), b = mean(totals(pp, images, "").cpu);
        double thread = 0;
        for (const auto& s : tess.scores) thread += s.threadCpuMs;
        // At least 1 as divisor, so an empty list of scores gives 0 and not an invalid number.
        thread /= static_cast<double>(std::max<std::size_t>(1, tess.scores.size()));
        if (a > 0) cpuRatio = b / a;
        // Without a measurable time the ratio stays empty, which prints as a dash and leaves its
        // key out of the JSON.
        if (thread > 0) cpuRatioThread = b / thread;
        out << "- CPU PP-OCRv4 / Tesseract (mean per image): "
            << (cpuRatio ? fixed(*cpuRatio, 2) : "-") << " against Tesseract's whole process, "
            << (cpuRatioThread ? fixed(*cpuRatioThread, 2) : "-")
            << " against its calling thread alone\n";
    }
    if (tess.ran) {
        double thread = 0, process = 0;
        for (const auto& s : tess.scores) thread += s.threadCpuMs, process += s.processCpuMs;
        out << "- Tesseract CPU: calling thread " << fixed(thread / 1000, 1)
            << " s, whole process (its OpenMP "
            << "threads too) " << fixed(process / 1000, 1)
            << " s; the table uses the whole process\n";
    }
    if (pp.ran) {
        // Three views of the same work. A picture without a figure adds 0, so the first two sums
        // can be too low when readings were missing.
        double reported = 0, proc = 0, here = 0;
        for (const auto& s : pp.scores) {
            reported += s.engineCpuMs.value_or(0);
            proc += s.workerProcCpuMs.value_or(0);
            here += s.processCpuMs;
        }
        out << "- PP-OCRv4 CPU: worker's own report " << fixed(reported / 1000, 1)
            << " s, worker by /proc " << fixed(proc / 1000, 1)
            << " s, this process (decoding, pipe) " << fixed(here / 1000, 1) << " s\n";
    }

    // ---- the link check through the service
    std::vector<LinkRun> linkRuns;
    if (link) {
        std::vector<OcrSetImage> chosen;
        std::vector<std::string> chosenBytes;
        // Kept between 1 and the size of the set, so --link-images 0 still sends one picture and
        // the division below cannot meet a zero.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(1, linkImages)), images.size());
        for (std::size_t k = 0; k < n; ++k) {
            // The same even spread as for --limit, so the choice covers the set from its start
            // towards its end.
            const std::size_t at = k * images.size() / n;
            chosen.push_back(images[at]);
            chosenBytes.push_back(bytes[at]);
        }
        // Follows the options and not what ran in this process, because the service has its own
        // engine setup and may work where the engine here did not.
        std::vector<std::string> which;
        if (wantTesseract) which.push_back("tesseract");
        if (wantPpocr) which.push_back("ppocr");
        // The in-process engines are let go first: the service gets the cores.
        tesseract.reset();
        ppocr.reset();
        for (const auto& e : which) {
            std::fprintf(stderr, "link check, %s...\n", e.c_str());
            // One engine after the other, each with a service of its own that has ended by the
            // time the call returns.
            linkRuns.push_back(linkCheck(e, serviceBinary, chosen, chosenBytes, delayMs));
        }
        out << "\nLink check, " << n << " images through wordguard-service (image host delay "
            << delayMs
            << " ms):\n\n| engine | whole check ms | first recognition ms | planted found | "
               "failure texts |\n"
            << "|---|---:|---:|---:|---:|\n";
        for (const auto& r : linkRuns) {
            if (!r.ran) {
                out << "| " << r.engine << " | skipped: " << r.skipped << " | | | |\n";
                continue;
            }
            out << "| " << r.engine << " | " << fixed(r.wallMs, 0) << " | " << fixed(r.warmMs, 0)
                << " | " << ratio(r.hits, r.planted) << " | " << r.failures << " |\n";
        }
    }
    // The report is printed in one piece at the end, apart from the progress lines on stderr, so
    // it can be redirected to a file.
    std::cout << out.str() << std::flush;

    // ---- JSON
    if (!jsonPath.empty()) {
        Json::Value root(Json::objectValue);
        root["set"] = setDir.string();
        root["seed"] = static_cast<Json::UInt64>(seed);
        root["images"] = static_cast<Json::UInt64>(images.size());
        Json::Value enginesJson(Json::objectValue);
        // Goes through the same list as the table, so an engine that could not run appears with
        // measured set to false and without totals.
        for (auto* r : runs) {
            Json::Value e(Json::objectValue);
            e["name"] = r->name;
            e["measured"] = r->ran;
            if (!r->skipped.empty()) e["skipped"] = r->skipped;
            e["loadMs"] = r->loadMs;
            e["loadNote"] = r->loadNote;
            e["firstCallMs"] = r->firstCallMs;
            // Optional figures are left out when absent, so a missing key means "not known" and
            // not zero.
            if (r->rssMiB) e["workerRssMiB"] = *r->rssMiB;
            if (r->peakRssMiB) e["workerPeakRssMiB"] = *r->peakRssMiB;
            if (r->ran) {
                e["all"] = totalsJson(totals(*r, images, ""));
                Json::Value byStyle(Json::objectValue);
                for (const auto& style : styles)
                    byStyle[style] = totalsJson(totals(*r, images, style));
                e["styles"] = byStyle;
                Json::Value per(Json::arrayValue);
                // Scores and pictures are joined by position, which relies on measure() having
                // added one score for each picture in order.
                for (std::size_t i = 0; i < r->scores.size(); ++i) {
                    const ImageScore& s = r->scores[i];
                    Json::Value x(Json::objectValue);
                    x["file"] = images[i].file;
                    x["style"] = images[i].style;
                    x["status"] = s.status;
                    Json::Value planted(Json::arrayValue), found(Json::arrayValue),
                        lines(Json::arrayValue);
                    for (const auto& w : images[i].planted) planted.append(w);
                    for (const auto& w : s.found) found.append(w);
                    for (const auto& l : s.lines) lines.append(l);
                    x["planted"] = planted;
                    x["found"] = found;
                    x["charsMatched"] = static_cast<Json::UInt64>(s.charsMatched);
                    x["charsTruth"] = static_cast<Json::UInt64>(s.charsTruth);
                    x["cpuMs"] = s.cpuMs;
                    x["threadCpuMs"] = s.threadCpuMs;
                    x["processCpuMs"] = s.processCpuMs;
                    // These two CPU figures can be missing for single pictures. cpuMs above is the
                    // one that the table uses.
                    if (s.engineCpuMs) x["engineCpuMs"] = *s.engineCpuMs;
                    if (s.workerProcCpuMs) x["workerProcCpuMs"] = *s.workerProcCpuMs;
                    x["wallMs"] = s.wallMs;
                    x["lines"] = lines;
                    per.append(x);
                }
                e["perImage"] = per;
            }
            enginesJson[r->key] = e;
        }
        root["engines"] = enginesJson;
        if (cpuRatio) root["cpuRatioPpocrToTesseract"] = *cpuRatio;
        if (cpuRatioThread) root["cpuRatioPpocrToTesseractThread"] = *cpuRatioThread;
        Json::Value links(Json::arrayValue);
        for (const auto& r : linkRuns) {
            Json::Value x(Json::objectValue);
            x["engine"] = r.engine;
            x["ran"] = r.ran;
            // When a check did not run, the figures below are zeros, and ran has to be read first.
            if (!r.ran) x["skipped"] = r.skipped;
            x["wallMs"] = r.wallMs;
            x["firstRecognitionMs"] = r.warmMs;
            x["plantedFound"] = static_cast<Json::UInt64>(r.hits);
            x["planted"] = static_cast<Json::UInt64>(r.planted);
            x["failureTexts"] = r.failures;
            links.append(x);
        }
        root["linkCheck"] = links;
        root["linkImageDelayMs"] = delayMs;
        std::ofstream f(jsonPath);
        f << root.toStyledString();
    }
    // Removes just the folder made by this run. The error code keeps a failed removal from
    // throwing, so the results still end in exit code 0.
    if (!tempDir.empty()) {
        std::error_code ec;
        fs::remove_all(tempDir, ec);
    }
    return 0;
}
