/*
 * Runs OCR in Node.js child processes, one to a slot, over pipes: a JSON header line and raw
 * pixels go in, one JSON line comes out. readImage has ensureStarted check or start the slot's
 * worker, decodes the picture, sends it and reads the reply under one deadline. An exchange that
 * breaks off ends the worker through stop, and a later request starts another. A start failing in
 * readImage pauses starts for all slots, while the fallback engine, if given, reads instead.
 * infoMutex covers what other threads see of a slot; the rest needs one user per slot.
 */
#include "service/ocr/ppocr_engine.h"

#include "platform/process.h"
#include "service/ocr/picture.h"

#include <fcntl.h>
#include <json/json.h>
#include <leptonica/allheaders.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace wg::service {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the caller's cancel check.
constexpr auto kPollSlice = std::chrono::milliseconds(50);
// A ready line or a reply longer than this is not from our worker.
constexpr std::size_t kMaxReplyBytes = 8u << 20;
// After a worker could not be started, the next try waits this long;
// meanwhile the fallback reads.
constexpr auto kStartRetryPause = std::chrono::seconds(60);

// Takes the caller's variable by reference and leaves -1 in it, so a second call does nothing and
// cannot close a number the system has since given to another file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes to a worker that has ended fail with EPIPE instead of ending the
// process: SIGPIPE is held back on this thread while the guard lives and a
// pending one is taken away before it is released.
class PipeSignalGuard {
  public:
    PipeSignalGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    }
    ~PipeSignalGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard&) = delete;
    PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

  private:
    sigset_t previous_;
};

using Child = PipedChild;

// A worker process: the Node.js program with the worker script, as the setup says.
Expected<Child, std::string> startWorker(const PpOcrSetup& setup, std::vector<std::string> args) {
    std::vector<std::string> argv{setup.node, setup.worker.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvironmentOverrides environment;
    for (const auto& entry : setup.environment) {
        // Split at the first '=', so NAME=a=b sets NAME to a=b; an entry without one is skipped.
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        environment.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return startWithPipes(argv, environment);
}

// Tells a waitpid status in words: an exit with 3 gives "exit code 3", a SIGKILL "signal 9".
std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

enum class WaitOutcome { Ready, TimedOut, Cancelled, Failed };

// Waits until `fd` is ready for `events`, the deadline passes or the caller
// gives up.
WaitOutcome waitFor(int fd, short events, Clock::time_point deadline,
                    const OcrEngine::CancelCheck& cancelled) {
    for (;;) {
        // Asked before the deadline is tested, so a caller who gave up is told Cancelled even when
        // the time has run out too. An empty check counts as not cancelled.
        if (cancelled && cancelled()) return WaitOutcome::Cancelled;
        const auto now = Clock::now();
        if (now >= deadline) return WaitOutcome::TimedOut;
        // With 120 ms left the waits are at most 50, 50 and 20 ms, and the cancel check is asked
        // before each.
        const auto slice = std::min<Clock::duration>(deadline - now, kPollSlice);
        pollfd p{fd, events, 0};
        // Rounded up to whole milliseconds: a rest of 0.4 ms would otherwise become a wait of 0
        // and the loop would spin until the deadline.
        const int n = poll(
            &p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (n > 0) return WaitOutcome::Ready;  // errors and hang-ups show on the next read/write
        if (n < 0 && errno != EINTR) return WaitOutcome::Failed;
    }
}

// Reads one line (without its end) from `fd`, keeping what follows it in `pending`.
struct LineRead {
    // From readLine, Failed with ended false means a failed poll or an overlong line; with ended
    // true, an end of stream or a read error.
    WaitOutcome outcome = WaitOutcome::Ready;
    bool ended = false;  // the stream ended first
    std::string line;
};

LineRead readLine(int fd, std::string& pending, Clock::time_point deadline,
                  const OcrEngine::CancelCheck& cancelled) {
    LineRead result;
    for (;;) {
        // Bytes read earlier are searched first, so a line that is already there is returned
        // without looking at the descriptor, the deadline or the cancel check. From "a\nb" it
        // returns a and leaves b for the next call.
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            result.line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return result;
        }
        // Only an unfinished line is held to this bound, as a complete one has returned above.
        if (pending.size() > kMaxReplyBytes) {
            result.outcome = WaitOutcome::Failed;
            return result;
        }
        result.outcome = waitFor(fd, POLLIN, deadline, cancelled);
        if (result.outcome != WaitOutcome::Ready) return result;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // EINTR and EAGAIN lead back to the wait. On an end, the bytes of an unfinished line stay
        // in pending, where ppOcrMissing looks for them.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            result.ended = true;
            result.outcome = WaitOutcome::Failed;
            return result;
        }
        if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// On a non-blocking descriptor: each write takes what the pipe has room
// for, and the waits between them end at the deadline.
WaitOutcome writeAll(int fd, std::string_view data, Clock::time_point deadline,
                     const OcrEngine::CancelCheck& cancelled) {
    while (!data.empty()) {
        const WaitOutcome ready = waitFor(fd, POLLOUT, deadline, cancelled);
        if (ready != WaitOutcome::Ready) return ready;
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return WaitOutcome::Failed;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return WaitOutcome::Ready;
}

// Gives only JSON objects: callers index the result by name, which JsonCpp does not allow on an
// array or a number.
std::optional<Json::Value> parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
        !value.isObject())
        return std::nullopt;
    return value;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::int64_t statusKiB(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon right after the name makes it a whole match: asking for VmR does not find
        // VmRSS. atoll skips the blanks and stops at the unit, so "VmRSS:   2048 kB" gives 2048.
        if (line.rfind(field, 0) == 0 && line.size() > field.size() && line[field.size()] == ':') {
            return std::atoll(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

// The picture as the worker takes it: grey when it has no colour, else RGB.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Rows from top to bottom without padding, width * height * channels bytes: 640x480 in RGB is
    // 921600.
    std::string bytes;
};

std::optional<Pixels> decodePixels(std::string_view imageBytes) {
    PixPtr pix = readPicture(imageBytes);
    if (!pix) return std::nullopt;
    // Until the palette is gone the pixels are indices, not colours. It goes before putOnWhite,
    // which acts only on 32-bit pixels with alpha.
    if (pixGetColormap(pix.get())) {
        PixPtr plain(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
        if (!plain) return std::nullopt;
        pix = std::move(plain);
    }
    putOnWhite(pix);
    Pixels out;
    out.width = pixGetWidth(pix.get());
    out.height = pixGetHeight(pix.get());
    if (pixGetDepth(pix.get()) == 32) {
        out.channels = 3;
        out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        char* to = out.bytes.data();
        for (int y = 0; y < out.height; ++y) {
            const l_uint32* line = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
            for (int x = 0; x < out.width; ++x) {
                l_int32 r = 0, g = 0, b = 0;
                extractRGBValues(line[x], &r, &g, &b);
                *to++ = static_cast<char>(r);
                *to++ = static_cast<char>(g);
                *to++ = static_cast<char>(b);
            }
        }
        return out;
    }
    PixPtr grey(pixConvertTo8(pix.get(), 0));
    if (!grey) return std::nullopt;
    out.channels = 1;
    out.bytes.resize(static_cast<std::size_t>(out.width) * out.height);
    char* to = out.bytes.data();
    for (int y = 0; y < out.height; ++y) {
        // Leptonica pads rows to 32-bit words, so a grey row of 10 pixels takes 3 words and rows
        // are stepped by words per line. GET_DATA_BYTE picks the pixel within its word on either
        // byte order; copying the memory as it lies would swap pixels on little-endian machines.
        const l_uint32* line = pixGetData(grey.get()) + y * pixGetWpl(grey.get());
        for (int x = 0; x < out.width; ++x) *to++ = static_cast<char>(GET_DATA_BYTE(line, x));
    }
    return out;
}

// A reply's location, when it is a box inside the picture.
std::optional<OcrBox> readLocation(const Json::Value& value, int width, int height) {
    if (!value.isObject()) return std::nullopt;
    int numbers[4];
    const char* names[4] = {"left", "top", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const Json::Value& v = value[names[i]];
        if (!v.isNumeric()) return std::nullopt;
        const double d = v.asDouble();
        // Written as a negated range so that NaN is refused too; the bound keeps the cast to int
        // in range.
        if (!(d >= 0 && d <= 1e6)) return std::nullopt;
        numbers[i] = static_cast<int>(d);
    }
    OcrBox box{numbers[0], numbers[1], numbers[2], numbers[3]};
    // The corner is clamped first, then the size to what remains. In a picture 100 wide, left 90
    // and width 20 become 90 and 10; left 120 becomes 100 with width 0, and the box is dropped.
    box.left = std::min(box.left, width);
    box.top = std::min(box.top, height);
    box.width = std::min(box.width, width - box.left);
    box.height = std::min(box.height, height - box.top);
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    return box;
}

}  // namespace

// An empty result means the check passed; otherwise the text says why not. It runs the script once
// with --check and goes by the exit code, preferring the first line the worker wrote as the
// reason.
std::optional<std::string> ppOcrMissing(const PpOcrSetup& setup) {
    if (setup.worker.empty()) return "no worker script";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(setup.worker, ec))
        return "no worker script at " + setup.worker.string();
    auto started = startWorker(setup, {"--check"});
    if (!started) {
        // The program is named as it was given; why exec failed adds nothing for the user.
        if (started.error().starts_with("cannot run ")) return "cannot run " + setup.node;
        return started.error();
    }
    Child child = *started;
    closeFd(child.input);
    std::string pending;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string said;
    // Reads to the end although only the first line is kept: the worker could otherwise block on a
    // full pipe or be cut off by the closed one.
    for (;;) {
        const LineRead line = readLine(child.output, pending, deadline, {});
        if (line.outcome != WaitOutcome::Ready) break;
        if (said.empty()) said = line.line;
    }
    if (said.empty()) said = pending;
    const bool timedOut = Clock::now() >= deadline;
    closeFd(child.output);
    // Comes before waitpid, which has no deadline and would wait for a hung worker.
    if (timedOut) ::kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return "the worker's check did not end";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && said.empty())
        return "cannot run " + setup.node;
    return said.empty() ? "the worker's check failed (" + describeExit(status) + ")" : said;
}

// infoMutex covers writes to the fields workers() reads; the slot's own user reads them without
// it, being the only one to write them. pending is used by that user alone.
struct PpOcrEngine::Impl {
    struct Worker {
        Child child;
        std::string pending;  // read past the last line
        std::chrono::milliseconds loadTime{0};
        unsigned starts = 0;
    };

    PpOcrSetup setup;
    std::shared_ptr<OcrEngine> fallback;
    std::vector<Worker> workers;  // by slot; a slot is one caller's at a time
    std::uint64_t nextId = 1;     // under infoMutex

    // Guards what workers() reads of other slots, and the start pause.
    mutable std::mutex infoMutex;
    // One pause for all slots: it holds back those without a running worker, while the others go
    // on serving.
    std::optional<Clock::time_point> startPausedUntil;
    bool fallbackAnnounced = false;

    // Starts the worker of `slot` unless it runs; the reason when it cannot.
    std::optional<std::string> ensureStarted(std::size_t slot, const CancelCheck& cancelled) {
        Worker& worker = workers[slot];
        if (worker.child.pid > 0) {
            // An idle worker says nothing; output or its end means it
            // crashed or was killed meanwhile, and a fresh one serves.
            pollfd p{worker.child.output, POLLIN, 0};
            // A zero timeout only looks. 0 is taken as alive and silent; data, a hang-up or a poll
            // error all lead to a new worker.
            if (::poll(&p, 1, 0) == 0) return std::nullopt;
            std::string why = "ended while idle";
            stop(slot, &why, true);
            std::cerr << "wordguard-service: OCR worker " << slot + 1 << " " << why
                      << "; starting a fresh one" << std::endl;
        }
        // Taken before the launch, so the start limit and loadTime include creating the process.
        const auto started = Clock::now();
        auto child = startWorker(setup, {});
        if (!child) return child.error();
        {
            std::lock_guard lock(infoMutex);
            worker.child = *child;
            // Leftover text of the former worker would otherwise be read as the new one's ready
            // line.
            worker.pending.clear();
        }
        const LineRead ready =
            readLine(worker.child.output, worker.pending, started + setup.startLimit, cancelled);
        std::string why;
        if (ready.outcome == WaitOutcome::Ready) {
            const auto value = parseJson(ready.line);
            if (value && (*value)["ready"].isBool() && (*value)["ready"].asBool()) {
                std::lock_guard lock(infoMutex);
                worker.loadTime =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                ++worker.starts;
                std::cerr << "wordguard-service: OCR worker " << slot + 1 << " (pid "
                          << worker.child.pid << ") ready in " << worker.loadTime.count() << " ms"
                          << std::endl;
                return std::nullopt;
            }
            why = value && (*value)["error"].isString()
                      ? (*value)["error"].asString()
                      : "no ready line: " + ready.line.substr(0, 200);
        } else if (ready.outcome == WaitOutcome::Cancelled) {
            why = "cancelled while starting";
        } else if (ready.outcome == WaitOutcome::TimedOut) {
            why = "not ready after " + std::to_string(setup.startLimit.count()) + " ms";
        } else {
            why = "ended while starting";
        }
        // Waiting for an exit status makes sense only if the stream ended; a late or cancelled
        // worker is killed at once.
        stop(slot, &why, ready.ended);
        return why;
    }

    // Ends the worker of `slot`; with `why`, adds how it ended. One whose
    // output has ended is given a moment to end by itself, so that its
    // exit status can be told.
    void stop(std::size_t slot, std::string* why = nullptr, bool ending = false) {
        Worker& worker = workers[slot];
        Child child;
        {
            // Taken out of the slot under the lock before the process is collected: workers() then
            // cannot look up a pid that the system may have given to another process.
            std::lock_guard lock(infoMutex);
            child = worker.child;
            worker.child = Child{};
        }
        if (child.pid <= 0) return;
        closeFd(child.input);
        closeFd(child.output);
        int status = 0;
        // One that ended on its own is collected as it is; others are ended.
        pid_t gone = waitpid(child.pid, &status, WNOHANG);
        // WNOHANG gives 0 while the process still runs. Up to 100 looks 5 ms apart make about half
        // a second, and only when the caller saw the output end.
        for (int i = 0; ending && gone == 0 && i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            gone = waitpid(child.pid, &status, WNOHANG);
        }
        if (gone == 0) {
            ::kill(child.pid, SIGKILL);
            // Collected after the kill, so no zombie is left. why stays as it is here, as signal 9
            // would only tell of this kill.
            while ((gone = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
            }
        } else if (gone == child.pid && why) {
            // 127 replaces the whole reason, as the program is taken not to have run; other codes
            // are appended: "ended while idle (exit code 1)".
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                *why = "cannot run " + setup.node;
            else
                *why += " (" + describeExit(status) + ")";
        }
    }
};

// No process is started here: a slot's worker starts with warmUp or its first request.
PpOcrEngine::PpOcrEngine(PpOcrSetup setup, OcrLimits limits, std::shared_ptr<OcrEngine> fallback)
    : OcrEngine("", limits), impl_(std::make_unique<Impl>()) {
    impl_->setup = std::move(setup);
    impl_->fallback = std::move(fallback);
    impl_->workers.resize(this->limits().concurrent);
}

PpOcrEngine::~PpOcrEngine() {
    for (std::size_t slot = 0; slot < impl_->workers.size(); ++slot) impl_->stop(slot);
}

// True when at least one slot has a worker. Each thread writes only its own element of errors,
// which is read after all have joined, so no lock is needed. A failure here sets no start pause,
// so it does not keep the next request from trying again.
bool PpOcrEngine::warmUp() {
    // Started side by side, as a burst of requests would.
    std::vector<std::optional<std::string>> errors(impl_->workers.size());
    std::vector<std::thread> starters;
    for (std::size_t slot = 0; slot < impl_->workers.size(); ++slot) {
        starters.emplace_back(
            [this, slot, &errors] { errors[slot] = impl_->ensureStarted(slot, {}); });
    }
    for (auto& t : starters) t.join();
    bool any = false;
    for (const auto& e : errors) any = any || !e;
    return any;
}

std::vector<PpOcrEngine::WorkerInfo> PpOcrEngine::workers() const {
    std::vector<WorkerInfo> out;
    // Held over the /proc reads as well: stop needs it before it collects a process, so the pids
    // stay ours meanwhile.
    std::lock_guard lock(impl_->infoMutex);
    for (const auto& worker : impl_->workers) {
        WorkerInfo info;
        info.pid = worker.child.pid;
        info.loadTime = worker.loadTime;
        // The first start is not a restart: 3 starts give 2, none gives 0.
        info.restarts = worker.starts > 0 ? worker.starts - 1 : 0;
        if (info.pid > 0) {
            info.residentBytes = statusKiB(info.pid, "VmRSS") * 1024;
            info.peakResidentBytes = statusKiB(info.pid, "VmHWM") * 1024;
        }
        out.push_back(info);
    }
    return out;
}

OcrResult PpOcrEngine::readImage(std::string_view imageBytes, std::size_t slot,
                                 const CancelCheck& cancelled) {
    using Status = OcrResult::Status;
    OcrResult result;
    Impl& impl = *impl_;

    bool paused = false;
    {
        std::lock_guard lock(impl.infoMutex);
        paused = impl.startPausedUntil && Clock::now() < *impl.startPausedUntil &&
                 impl.workers[slot].child.pid <= 0;
    }
    if (!paused) {
        if (auto why = impl.ensureStarted(slot, cancelled)) {
            // A caller who gave up says nothing about the worker, so no pause is set.
            if (cancelled && cancelled()) {
                result.status = Status::Cancelled;
                return result;
            }
            std::lock_guard lock(impl.infoMutex);
            impl.startPausedUntil = Clock::now() + kStartRetryPause;
            std::cerr << "wordguard-service: OCR worker " << slot + 1 << " cannot start: " << *why
                      << (impl.fallback ? "; Tesseract reads meanwhile" : "") << std::endl;
            paused = true;
            result.detail = "OCR worker cannot start: " + *why;
        } else {
            std::lock_guard lock(impl.infoMutex);
            impl.startPausedUntil.reset();
        }
    }
    if (paused) {
        if (impl.fallback) return impl.fallback->recognize(imageBytes, cancelled);
        result.status = Status::EngineUnavailable;
        // Still empty when this request did not try a start itself but met a pause set earlier.
        if (result.detail.empty()) result.detail = "OCR workers cannot start";
        return result;
    }

    // Decoding, sending and reading all count against the picture's time.
    const auto deadline = Clock::now() + limits().timeLimit;
    const auto decoded = decodePixels(imageBytes);
    if (!decoded) {
        result.status = Status::NotAnImage;
        return result;
    }
    if (!withinSizeRule(decoded->width, decoded->height)) {
        result.status = Status::WrongSize;
        return result;
    }

    std::uint64_t id = 0;
    {
        std::lock_guard lock(impl.infoMutex);
        id = impl.nextId++;
    }
    Json::Value header(Json::objectValue);
    header["id"] = static_cast<Json::UInt64>(id);
    header["width"] = decoded->width;
    header["height"] = decoded->height;
    header["channels"] = decoded->channels;

    Impl::Worker& worker = impl.workers[slot];
    // Whatever goes wrong from here leaves the worker in an unknown state:
    // it is ended, and the next request starts a fresh one.
    auto fail = [&](Status status, std::string detail) {
        // Called without ending, so a worker that still runs is killed without a wait; if it had
        // already ended, its status is added to detail.
        impl.stop(slot, &detail);
        result.status = status;
        result.detail = std::move(detail);
        result.lines.clear();
        return result;
    };
    auto failFor = [&](WaitOutcome outcome, const std::string& what) {
        switch (outcome) {
            case WaitOutcome::Cancelled:
                return fail(Status::Cancelled, what + ": cancelled");
            case WaitOutcome::TimedOut:
                return fail(Status::TimedOut, what + ": over the time limit of " +
                                                  std::to_string(limits().timeLimit.count()) +
                                                  " ms");
            default:
                return fail(Status::EngineFailed, what + ": the worker failed");
        }
    };

    {
        // Needed for the writes only. A worker that has ended then shows as Failed from writeAll,
        // through EPIPE.
        PipeSignalGuard guard;
        const std::string head = jsonText(header) + "\n";
        WaitOutcome sent = writeAll(worker.child.input, head, deadline, cancelled);
        if (sent == WaitOutcome::Ready)
            sent = writeAll(worker.child.input, decoded->bytes, deadline, cancelled);
        if (sent != WaitOutcome::Ready) return failFor(sent, "sending the picture");
    }

    const LineRead reply = readLine(worker.child.output, worker.pending, deadline, cancelled);
    // Kept apart from the other failures: stop waits briefly here, so that the detail can name the
    // exit code or signal.
    if (reply.ended) {
        std::string detail = "the worker ended without a reply";
        impl.stop(slot, &detail, true);
        result.status = Status::EngineFailed;
        result.detail = std::move(detail);
        return result;
    }
    if (reply.outcome != WaitOutcome::Ready) return failFor(reply.outcome, "reading the reply");
    const auto value = parseJson(reply.line);
    // A wrong id means the stream is out of step, and later replies could go to the wrong picture;
    // so the worker is ended, not kept.
    if (!value || !(*value)["id"].isUInt64() || (*value)["id"].asUInt64() != id)
        return fail(Status::EngineFailed, "a reply that is not this request's");
    if ((*value)["error"].isString()) {
        // The worker reads requests it refuses to the end and goes on.
        result.status = Status::EngineFailed;
        result.detail = "OCR worker: " + (*value)["error"].asString();
        return result;
    }
    const Json::Value& lines = (*value)["lines"];
    if (!lines.isArray()) return fail(Status::EngineFailed, "a reply without lines");
    for (const auto& line : lines) {
        // A malformed or empty line is left out and the rest of the reply still counts.
        if (!line.isObject() || !line["words"].isString()) continue;
        std::string words = tidyOcrLine(line["words"].asString());
        if (words.empty()) continue;
        // Words without a usable box are kept, with an empty location.
        result.lines.push_back(
            {std::move(words), readLocation(line["location"], decoded->width, decoded->height)});
    }
    if ((*value)["cpuMs"].isNumeric()) {
        const double ms = (*value)["cpuMs"].asDouble();
        // A missing, negative or huge value is ignored, so the cast stays in range. 12.5 ms
        // becomes 12500 microseconds.
        if (ms >= 0 && ms < 1e9)
            result.engineCpu = std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
    }
    return result;
}

}  // namespace wg::service
