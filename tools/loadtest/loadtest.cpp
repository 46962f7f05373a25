// wordguard-loadtest: load and abuse of the reference service on loopback,
// bounded in count and time. It starts its own service, then measures:
//   1. mixed load: clients x requests over the non-OCR routes (errors, p50, p99);
//   2. slow sockets: that many connections sending a header line every 5 s,
//      with the latency of normal probe requests meanwhile;
//   3. heavy OCR: that many large images at once, with probe latencies;
//   4. the time from SIGTERM to exit: idle, with slow sockets, during OCR.
// Usage: wordguard-loadtest [--clients N] [--requests N] [--slow N] [--ocr N]

#include <arpa/inet.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/service_under_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Used twice, and both uses must agree: startService passes it to the service as the demo
// password, and signIn posts it at login.
constexpr const char* kPassword = "loadtest-password-1";

// Keeps fractions of a millisecond. Callers that want seconds divide by 1000.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Holds the times of successful requests only. A failed request raises errors and adds no value,
// so a fast refusal or a long timeout never shifts the percentiles.
struct Latencies {
    std::vector<double> values;
    int errors = 0;
    // Takes p as a fraction from 0 to 1 and picks the nearest rank, without interpolating. With 20
    // values, p = 0.5 gives 0.5 * 19 + 0.5 = 10, the eleventh smallest, and p = 0.99 gives 19.31,
    // cut to 19, the largest. The empty check must come first, because size() - 1 would wrap
    // around.
    double percentile(double p) const {
        if (values.empty()) return 0;
        // Sorts a copy, so the method can stay const and the values keep the order in which they
        // were added.
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
        return v[i];
    }
    // An empty set gives 0, since max_element would return the end iterator, which must not be
    // dereferenced.
    double max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

// An empty loginKey means that the sign-in failed, which is what main tests. ocrToken is fetched
// by a second request and can be empty on its own.
struct Session {
    std::string loginKey, cookie, ocrToken;
};

// Logs in with a form post, then uses the returned key to ask for the OCR token. A request without
// a reply leaves its fields empty instead of throwing, so the caller has to look at them.
Session signIn(int port) {
    httplib::Client client("127.0.0.1", port);
    Session s;
    auto res = client.Post("/jxc/app/api/login",
                           httplib::Params{{"name", "demo"}, {"password", kPassword}});
    if (!res) return s;
    Json::Value v;
    Json::Reader().parse(res->body, v);
    // A reply object without this member gives an empty string, because jsoncpp converts a null
    // value to one.
    s.loginKey = v["loginKey"].asString();
    s.cookie = "wgsession=" + s.loginKey;
    auto token =
        client.Get(("/jxc/app/appget.html?typs=getocrtoken&loginkey=" + s.loginKey).c_str());
    if (token) {
        Json::Value t;
        Json::Reader().parse(token->body, t);
        s.ocrToken = t["token"].asString();
    }
    return s;
}

// A connection that sends a request line and then a header line every 5 s.
class SlowSocket {
  public:
    // Sends the request line at once. Neither this nor the later drips contain the blank line that
    // ends the headers, so the service is kept waiting for a request that never completes.
    explicit SlowSocket(int port) : fd_(wg::test::connectLoopback(port)) {
        drip("GET /jxc/app/init HTTP/1.1\r\n");
    }
    ~SlowSocket() {
        // The object owns the descriptor. main holds these objects through unique_ptr, so each
        // socket is closed once.
        if (fd_ >= 0) ::close(fd_);
    }
    void drip(const std::string& text) {
        // The service may close the connection at any moment. MSG_NOSIGNAL turns the resulting
        // SIGPIPE, which would end this process, into an error return, and that is ignored because
        // a dropped slow client is an acceptable outcome.
        if (fd_ >= 0) (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }

  private:
    int fd_;
};

// Probes: a new connection and one GET each, one after another.
Latencies probe(int port, int count, std::chrono::milliseconds gap) {
    Latencies out;
    for (int i = 0; i < count; ++i) {
        // A fresh client per probe puts the connection setup inside the measured time, so a
        // service that is slow to accept shows up here as well.
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        const auto start = Clock::now();
        auto res = client.Get("/jxc/app/api/session");
        if (!res || res->status != 200) {
            ++out.errors;
            std::fprintf(
                stderr, "probe %d: %s after %.0f ms\n", i,
                res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str(),
                ms(Clock::now() - start));
        } else {
            out.values.push_back(ms(Clock::now() - start));
        }
        // The gap follows each probe, the last included: 20 probes 250 ms apart take at least 5 s,
        // plus the time of the requests themselves.
        std::this_thread::sleep_for(gap);
    }
    return out;
}

// Runs one thread per client and merges their figures at the end. The returned latencies cover all
// routes together.
Latencies mixedLoad(int port, const Session& s, int clients, int requests) {
    const std::vector<std::string> paths = {
        "/jxc/app/api/session",
        "/jxc/app/init",
        "/jxc/app/app.js",
        "/jxc/app/appget.html?typs=getciku&loginkey=" + s.loginKey,
        "/jxc/app/api/words?edition=general&loginkey=" + s.loginKey,
        "/demo/item/1",
    };
    Latencies all;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // c is captured by value because the loop goes on changing it. The references stay valid
        // because all threads are joined before this function returns.
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            // Unlike the probes, these clients reuse their connection, so most of the measured
            // time is request handling and not connecting.
            client.set_keep_alive(true);
            client.set_connection_timeout(10);
            client.set_read_timeout(10);
            Latencies mine;
            for (int r = 0; r < requests; ++r) {
                // Each client starts one path further on, so the routes are mixed at any moment.
                // With six paths, client 7 starts at index 1, then takes 2, 3, 4, 5, 0.
                const std::string& path = paths[static_cast<size_t>(c + r) % paths.size()];
                const auto start = Clock::now();
                auto res = client.Get(path.c_str(), httplib::Headers{{"Cookie", s.cookie}});
                if (!res || res->status != 200) {
                    ++mine.errors;
                } else {
                    mine.values.push_back(ms(Clock::now() - start));
                }
            }
            // Each thread collects into its own Latencies and takes the lock once at its end, so
            // waiting for the mutex never enters a measured time.
            std::lock_guard lock(mutex);
            all.errors += mine.errors;
            all.values.insert(all.values.end(), mine.values.begin(), mine.values.end());
        });
    }
    for (auto& t : threads) t.join();
    return all;
}

// A busy 1200 x 600 picture as a BMP, as a data URL.
std::string heavyImage() {
    const int w = 1200, h = 600;
    // 3600 bytes is already a multiple of 4, which BMP demands of each row, so no padding is
    // written. A width that breaks this would need it.
    const int row = w * 3;
    std::string bmp(54 + static_cast<size_t>(row) * h, '\0');
    // Copies bytes because offsets such as 2 and 10 are not aligned for a uint32_t. BMP fields are
    // little-endian, so the host has to be as well.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    // Pixels start after the 14-byte file header and the 40-byte info header, hence 54 here and in
    // the offsets below.
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    // Planes and bits per pixel are 16-bit fields. Setting the low byte is enough, as the string
    // was filled with zeros.
    bmp[26] = 1;
    bmp[28] = 24;
    // Lines of character-sized blobs: the layout and line reading work
    // hardest on what looks like text everywhere.
    std::mt19937 rng(7);
    for (size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<char>(235);
    for (int top = 4; top + 16 < h; top += 20) {
        // Blobs are 8 to 14 pixels wide, so with left + 14 < w the widest one still ends inside
        // the row.
        for (int left = 4; left + 14 < w;) {
            const int cw = 8 + static_cast<int>(rng() % 7);
            for (int y = top; y < top + 15; ++y) {
                for (int x = left; x < left + cw; ++x) {
                    if (rng() % 2) continue;
                    // Rows run bottom-up in a BMP.
                    const size_t at =
                        54 + static_cast<size_t>(h - 1 - y) * row + static_cast<size_t>(x) * 3;
                    // One dark value in all three channels gives a grey pixel from 0 to 59, well
                    // apart from the background of 235.
                    bmp[at] = bmp[at + 1] = bmp[at + 2] = static_cast<char>(rng() % 60);
                }
            }
            left += cw + 2 + static_cast<int>(rng() % 3);
        }
    }
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < bmp.size(); i += 3) {
        // The cast to uint8_t keeps a byte above 127, such as the background's 235, from being
        // sign-extended into the upper bits where char is signed.
        uint32_t n = static_cast<uint8_t>(bmp[i]) << 16;
        if (i + 1 < bmp.size()) n |= static_cast<uint8_t>(bmp[i + 1]) << 8;
        if (i + 2 < bmp.size()) n |= static_cast<uint8_t>(bmp[i + 2]);
        b64 += digits[(n >> 18) & 63];
        b64 += digits[(n >> 12) & 63];
        // Pads a last group of fewer than three bytes. The present size, 54 + 3600 * 600 =
        // 2160054, divides by 3, so no padding arises until the dimensions change.
        b64 += i + 1 < bmp.size() ? digits[(n >> 6) & 63] : '=';
        b64 += i + 2 < bmp.size() ? digits[n & 63] : '=';
    }
    return "data:image/bmp;base64," + b64;
}

// Index i means the same request in both vectors.
struct OcrOutcome {
    std::vector<std::string> answers;  // error code or "text", per request
    std::vector<double> seconds;
};

// count OCR requests at once; returns when all are answered.
OcrOutcome heavyOcr(int port, const Session& s, int count, const std::string& image) {
    OcrOutcome out;
    // Sized before the threads start, so each thread writes only its own slot and needs no lock.
    // Growing the vectors later would move the slots under the threads.
    out.answers.resize(static_cast<size_t>(count));
    out.seconds.resize(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            // Far longer than for the probes, because the requests compete with each other. One
            // that runs out of time is reported as "no reply".
            client.set_read_timeout(120);
            const auto start = Clock::now();
            auto res =
                client.Post(("/rest/2.0/ocr/v1/general_basic?access_token=" + s.ocrToken).c_str(),
                            httplib::Params{{"image", image}});
            out.seconds[static_cast<size_t>(i)] = ms(Clock::now() - start) / 1000;
            std::string answer = "no reply";
            if (res) {
                Json::Value v;
                Json::Reader().parse(res->body, v);
                answer = v.isMember("error_code")
                             ? "error " + v["error_code"].asString()
                             : std::to_string(v["words_result_num"].asInt()) + " lines";
            }
            out.answers[static_cast<size_t>(i)] = answer;
        });
    }
    for (auto& t : threads) t.join();
    return out;
}

std::unique_ptr<wg::test::ServiceUnderTest> startService(const std::filesystem::path& data) {
    return std::make_unique<wg::test::ServiceUnderTest>(
        data, std::vector<std::string>{"--demo-password", kPassword});
}

// Times only the stop call and hands the exit status back through the pointer.
double stopSeconds(wg::test::ServiceUnderTest& service, int* status) {
    const auto start = Clock::now();
    *status = service.stop();
    return ms(Clock::now() - start) / 1000;
}

// Stops one short of the end, so a name without a value gives the fallback. Negative numbers
// become 0, and so does text that atoi cannot read: "--slow abc" means 0 slow sockets.
int argValue(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::max(0, std::atoi(argv[i + 1]));
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argValue(argc, argv, "--clients", 50);
    const int requests = argValue(argc, argv, "--requests", 200);
    const int slowCount = argValue(argc, argv, "--slow", 200);
    const int ocrCount = argValue(argc, argv, "--ocr", 8);

    std::string tmpl = (std::filesystem::temp_directory_path() / "wgload-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl has to be a writable buffer.
    const std::filesystem::path data = ::mkdtemp(tmpl.data());
    // Sums the failed requests of the mixed load and of the probes, and alone decides the final
    // exit code. OCR answers and the exit statuses after SIGTERM are only printed.
    int failures = 0;

    auto service = startService(data);
    const int port = service->port();
    const Session session = signIn(port);
    if (session.loginKey.empty()) {
        std::fprintf(stderr, "loadtest: cannot sign in\n");
        return 1;
    }
    std::printf("service on 127.0.0.1:%d\n", port);

    // 1. Mixed load.
    const auto loadStart = Clock::now();
    const Latencies load = mixedLoad(port, session, clients, requests);
    std::printf(
        "mixed load, %d clients x %d requests: %d errors, p50 %.1f ms, p99 %.1f ms, "
        "max %.1f ms, %.1f s\n",
        clients, requests, load.errors, load.percentile(0.5), load.percentile(0.99), load.max(),
        ms(Clock::now() - loadStart) / 1000);
    failures += load.errors;

    // 2. Slow sockets.
    {
        std::vector<std::unique_ptr<SlowSocket>> slow;
        for (int i = 0; i < slowCount; ++i) slow.push_back(std::make_unique<SlowSocket>(port));
        std::atomic<bool> done{false};
        std::thread dripper([&] {
            for (int n = 0; !done; ++n) {
                // Splits the 5 s pause into 50 naps of 100 ms, so the thread notices done quickly
                // and the join below does not wait for a full pause.
                for (int k = 0; k < 50 && !done; ++k) std::this_thread::sleep_for(100ms);
                for (auto& s : slow) s->drip("X-Slow-" + std::to_string(n) + ": 1\r\n");
            }
        });
        const Latencies probes = probe(port, 20, 250ms);
        std::printf("%d slow sockets: 20 probes, %d errors, p50 %.1f ms, max %.1f ms\n", slowCount,
                    probes.errors, probes.percentile(0.5), probes.max());
        failures += probes.errors;
        // SIGTERM with the slow sockets still open.
        int status = 0;
        const double stopTime = stopSeconds(*service, &status);
        std::printf("SIGTERM with %d slow sockets: exit %d after %.2f s\n", slowCount, status,
                    stopTime);
        // Set after the stop was timed, so the sockets go on dripping while the service shuts
        // down. The join has to come before the block ends, since the thread uses the vector of
        // sockets.
        done = true;
        dripper.join();
    }

    // 3. Heavy OCR.
    service = startService(data);
    {
        // The service was started again, so both the port and the session are taken anew from this
        // instance.
        const Session s = signIn(service->port());
        const std::string image = heavyImage();
        OcrOutcome ocr;
        std::thread load([&] { ocr = heavyOcr(service->port(), s, ocrCount, image); });
        // Gives the OCR requests a head start, so that the probes meet a service already at work.
        std::this_thread::sleep_for(300ms);
        const Latencies probes = probe(service->port(), 20, 250ms);
        // The thread assigns ocr, so nothing may read it before this join.
        load.join();
        std::printf(
            "%d heavy OCR requests (1200 x 600): 20 probes meanwhile, %d errors, p50 %.1f ms, "
            "max %.1f ms\n",
            ocrCount, probes.errors, probes.percentile(0.5), probes.max());
        for (size_t i = 0; i < ocr.answers.size(); ++i)
            std::printf("  OCR %zu: %s after %.1f s\n", i + 1, ocr.answers[i].c_str(),
                        ocr.seconds[i]);
        failures += probes.errors;

        // SIGTERM while OCR runs.
        std::thread again([&] { ocr = heavyOcr(service->port(), s, ocrCount, image); });
        std::this_thread::sleep_for(500ms);
        int status = 0;
        const double stopTime = stopSeconds(*service, &status);
        // Joined after the time was taken, so clients still waiting for their connections to end
        // do not count towards the stop. The answers of this round are not printed.
        again.join();
        std::printf("SIGTERM during %d OCR requests: exit %d after %.2f s\n", ocrCount, status,
                    stopTime);
    }

    // 4. SIGTERM when idle.
    service = startService(data);
    {
        int status = 0;
        const double stopTime = stopSeconds(*service, &status);
        std::printf("SIGTERM idle: exit %d after %.2f s\n", status, stopTime);
    }
    // Ends the service object before its data directory is removed. The error_code overload keeps
    // a failed removal from throwing or changing the result.
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return failures == 0 ? 0 : 1;
}
