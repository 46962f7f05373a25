// Transfers ended by their stop token: a service that stalls holds a job only
// until the job is asked to stop, the error says it was cancelled, and the
// client serves the next request as before.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "common/text.h"
#include "fault/fault_support.h"
#include "net/service_api.h"
#include "ocr/ocr_client.h"

namespace wg {
namespace {

using namespace std::chrono_literals;
using Kind = TransferError::Kind;

// The scripted service, except that "/stall", "/stall-body" and the OCR
// request never get their reply.
class StallingService : public ::testing::Test {
  protected:
    test::ScriptedService service;  // outlives the server that calls it
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> targets;  // of every request read, in order
    // Last, so it is destroyed first: its threads are joined before the
    // state its handler uses goes away.
    test::RawServer server;

    void SetUp() override {
        server.setHandler([this](test::RawConnection& c) {
            test::RawRequest request;
            if (!c.readRequest(request)) return;
            {
                std::lock_guard lock(mutex);
                targets.push_back(request.target);
            }
            arrived.notify_all();
            if (request.target == "/stall" || request.target.rfind("/ocr", 0) == 0) {
                c.stall();
            } else if (request.target == "/stall-body") {
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart of it");
                c.stall();
            } else {
                c.send(service.goodReply(request));
            }
        });
    }
    // True once the server has read `n` requests in all.
    bool waitForRequests(size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 30s, [&] { return targets.size() >= n; });
    }
    size_t requestsTo(const std::string& prefix) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& t : targets) n += t.rfind(prefix, 0) == 0;
        return n;
    }
    std::u16string url(const std::string& path) const { return toUtf16(server.origin() + path); }
    Endpoints endpoints() const {
        return resolveEndpoints(server.origin().c_str(), (server.origin() + "/ocr").c_str());
    }
    // Only a stop can end a stalled transfer within the test: left alone it
    // would run into the low-speed limit and report a timeout instead.
    static TransferLimits patientLimits() {
        TransferLimits limits;
        limits.lowSpeedSeconds = 60;
        return limits;
    }
};

template <typename T>
TransferError errorOf(const HttpResult<T>& result) {
    if (result) return TransferError{Kind::other, 0, 0, "a reply came"};
    return result.error();
}

TEST_F(StallingService, StalledTransferEndsOnStopAndSaysCancelled) {
    ServiceClient client(endpoints(), patientLimits());
    const struct {
        const char* name;
        const char* path;
        bool sharedHandle;  // fetchText, else fetchBytes on a handle of its own
        long status;
    } cases[] = {
        {"no reply yet, shared handle", "/stall", true, 0},
        {"no reply yet, own handle", "/stall", false, 0},
        {"half a body, shared handle", "/stall-body", true, 200},
        {"half a body, own handle", "/stall-body", false, 200},
    };
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        auto transfer = std::async(std::launch::async, [&] {
            return c.sharedHandle
                       ? errorOf(client.fetchText(url(c.path), false, {}, stop.get_token()))
                       : errorOf(client.fetchBytes(url(c.path), stop.get_token()));
        });
        ASSERT_TRUE(waitForRequests(++requests));
        stop.request_stop();
        const TransferError error = transfer.get();
        EXPECT_EQ(error.kind, Kind::cancelled) << error.message;
        EXPECT_EQ(error.curlCode, CURLE_ABORTED_BY_CALLBACK);
        EXPECT_EQ(error.httpStatus, c.status);
    }
    // The shared handle goes on serving.
    const auto token = ServiceApi(client).getOcrToken(u"k");
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, uR"({"token":"T1"})");
}

TEST_F(StallingService, StopRequestedBeforehandSendsNothing) {
    ServiceClient client(endpoints(), patientLimits());
    std::stop_source stop;
    stop.request_stop();
    const TransferError errors[] = {
        errorOf(client.fetchText(url("/stall"), false, {}, stop.get_token())),
        errorOf(client.fetchText(url("/stall"), true, u"a=1", stop.get_token())),
        errorOf(client.fetchBytes(url("/stall"), stop.get_token())),
    };
    for (const auto& error : errors) {
        EXPECT_EQ(error.kind, Kind::cancelled) << error.message;
        EXPECT_EQ(error.curlCode, 0);
    }
    EXPECT_EQ(server.connections(), 0);
}

// A recognition whose request stalls ends with the job's stop, as a failed
// request that is not tried again.
TEST_F(StallingService, StoppedRecognitionIsNotRetried) {
    ServiceClient client(endpoints(), patientLimits());
    test::FakeCodec codec;
    OcrClient ocr(client, codec, [] { return std::u16string(u"k"); });
    std::stop_source stop;
    auto recognition = std::async(std::launch::async, [&] {
        return ocr.recognizeImageTextWithRetry(u"data:image/png;base64,ZmFrZWltYWdl",
                                               stop.get_token());
    });
    ASSERT_TRUE(waitForRequests(2));  // the token, then the image
    stop.request_stop();
    const OcrOutcome outcome = recognition.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, OcrError::Kind::requestFailed);
    ASSERT_TRUE(outcome.error().transfer);
    EXPECT_EQ(outcome.error().transfer->kind, Kind::cancelled);
    EXPECT_EQ(requestsTo("/ocr"), 1u);
}

}  // namespace
}  // namespace wg
