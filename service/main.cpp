// wordguard-service: the reference web service on 127.0.0.1.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "service/ocr/ocr.h"
#include "service/ocr/ppocr_engine.h"
#include "service/options.h"
#include "service/routes/service.h"
#include "service/store/secrets.h"
#include "wordlib/library_crypto.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
// From a stop signal to the end of the process, in every state.
constexpr auto kStopGrace = std::chrono::milliseconds(4500);

// The Host values this service answers: its own address by number and by
// name, and the names it was told of.
std::vector<std::string> allowedHosts(int port, const std::vector<std::string>& names) {
    const std::string p = std::to_string(port);
    std::vector<std::string> hosts{std::string(kHost) + ":" + p, "localhost:" + p};
    if (port == 80) {
        hosts.push_back(kHost);
        hosts.push_back("localhost");
    }
    hosts.insert(hosts.end(), names.begin(), names.end());
    return hosts;
}

// Creates the data directory for the owner only; an existing one is kept as
// it is. What went wrong, if anything.
[[nodiscard]] std::optional<std::string> prepareDataDir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
        if (!std::filesystem::is_directory(dir, ec)) return dir.string() + " is not a directory";
        return std::nullopt;
    }
    std::filesystem::create_directories(dir, ec);
    if (!ec)
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();
    return std::nullopt;
}

// The OCR endpoint's engine, and a line saying which one serves.
wg::Expected<std::shared_ptr<wg::service::OcrEngine>, std::string> chooseOcrEngine(
    const wg::service::Options& options, std::string& description) {
    using namespace wg::service;
    auto tesseract = std::make_shared<OcrEngine>(kOcrLanguages, defaultOcrLimits());
    if (options.ocrEngine == "tesseract") {
        description = std::string("Tesseract ") + kOcrLanguages;
        return std::shared_ptr<OcrEngine>(tesseract);
    }
    PpOcrSetup setup;
    setup.node = options.node;
    setup.worker = options.ocrWorker;
    if (const auto missing = ppOcrMissing(setup)) {
        if (options.ocrEngine == "ppocr") return wg::Unexpected("--ocr-engine ppocr: " + *missing);
        description = std::string("Tesseract ") + kOcrLanguages +
                      " (PP-OCRv4 is not installed: " + *missing + ")";
        return tesseract;
    }
    OcrLimits limits = defaultOcrLimits();
    // A worker holds the models and ONNX Runtime's buffers, some hundreds of
    // megabytes; more than four gain little on a machine that serves tests.
    limits.concurrent = std::min<std::size_t>(limits.concurrent, 4);
    limits.queued = 2 * limits.concurrent;
    description = "PP-OCRv4 on ONNX Runtime, " + std::to_string(limits.concurrent) +
                  " worker process" + (limits.concurrent == 1 ? "" : "es") +
                  " (Tesseract while they cannot start)";
    return std::shared_ptr<OcrEngine>(std::make_shared<PpOcrEngine>(setup, limits, tesseract));
}

// Starts the service and serves until a stop signal; the exit status.
int run(const wg::service::Options& options, const sigset_t& stopSignals) {
    using namespace wg::service;
    auto fail = [](const std::string& message) {
        std::cerr << "wordguard-service: " << message << std::endl;
        return 1;
    };

    if (const auto fault = prepareDataDir(options.dataDir)) return fail(*fault);
    auto lists = loadOfficialLists(options.seedsDir);
    if (!lists) return fail(lists.error());
    auto demoShop = loadDemoShop(options.demoProducts);
    if (!demoShop) return fail(demoShop.error());
    auto store = Store::open(options.dataDir / "wordguard.sqlite3");
    if (!store) return fail(store.error().message);

    const bool generated = !options.demoPassword;
    const std::string password = generated ? randomPassword(16) : *options.demoPassword;
    if (const auto user =
            (*store)->ensureUser(kDemoUserId, kDemoUserName, password, demoSeedEntries());
        !user) {
        return fail(user.error().message);
    }

    ServiceContext context{**store, *lists,
                           [date = options.date] { return date ? *date : wg::todayText(); },
                           options.webDir, options.demoImagesDir};
    context.demoShop = std::move(demoShop).value();
    std::string ocrDescription;
    auto ocr = chooseOcrEngine(options, ocrDescription);
    if (!ocr) return fail(ocr.error());
    context.ocr = std::move(ocr).value();
    ServerLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(options.requestDeadlineMs);
    HttpServer server(limits);
    configureServer(server, context);

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(kHost);
        if (port < 0) return fail("cannot listen on a free port of 127.0.0.1");
    } else if (!server.bind_to_port(kHost, port)) {
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    if (!server.deepenListenQueue()) std::cerr << "wordguard-service: listen queue stays short\n";
    server.setAllowedHosts(allowedHosts(port, options.hostNames));

    std::printf("wordguard-service listening on http://%s:%d\n", kHost, port);
    if (generated) std::printf("demo user: %s  password: %s\n", kDemoUserName, password.c_str());
    std::printf("OCR engine: %s\n", ocrDescription.c_str());
    std::fflush(stdout);

    // SIGTERM and SIGINT are blocked in every thread and taken here, where
    // stopping the server is safe. A stop that comes before the server
    // listens is repeated until it does; whatever still runs after the
    // grace period ends with the process.
    std::atomic<bool> listenEnded{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (listenEnded) return;
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        server.stopNow();
        while (!listenEnded) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::cerr << "wordguard-service: did not stop in time; exiting" << std::endl;
                std::_Exit(1);
            }
            if (server.is_running()) server.stopNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool ok = server.listen_after_bind();
    listenEnded = true;
    pthread_kill(stopper.native_handle(), SIGTERM);  // wakes it if no signal came
    stopper.join();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the service

    wg::service::Options defaults;
    defaults.seedsDir = WORDGUARD_SEEDS_DIR;
    defaults.webDir = WORDGUARD_WEB_DIR;
    defaults.demoImagesDir = WORDGUARD_DEMO_IMAGES_DIR;
    defaults.demoProducts = WORDGUARD_DEMO_PRODUCTS_FILE;
    defaults.ocrWorker = WORDGUARD_OCR_WORKER;
    const auto parsed =
        wg::service::parseOptions(std::vector<std::string>(argv + 1, argv + argc), defaults);
    if (!parsed) {
        std::cerr << "wordguard-service: " << parsed.error() << "\n" << wg::service::usage();
        return 2;
    }
    const wg::service::Options& options = *parsed;
    if (options.help) {
        std::cout << wg::service::usage();
        return 0;
    }
    return run(options, stopSignals);
}
