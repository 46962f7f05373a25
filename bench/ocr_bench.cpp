// One recognition split into its steps: decode, grey, JPEG encode, and the
// request (Base64, form encoding, transfer) against a local OCR stand-in.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <random>
#include <thread>

#include "capture/product_record.h"
#include "common/text.h"
#include "imaging/qt_image_codec.h"
#include "ocr/ocr_client.h"

namespace {

using namespace wg;

// A product photo stand-in: 1200 x 900, gradients and noise, saved as JPEG.
const std::string& photo() {
    // Made once from a fixed seed, so all steps work on the same bytes.
    static const std::string bytes = [] {
        QImage image(1200, 900, QImage::Format_RGB32);
        std::mt19937 rng(7);
        for (int y = 0; y < image.height(); ++y) {
            // Rows are addressed through scanLine because Qt may pad them. The cast to QRgb relies
            // on the 32-bit format chosen above.
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int n = static_cast<int>(rng() % 32);
                // The mask wraps values beyond 255: at x = 1199 with noise 31, red is 239 + 31 =
                // 270, which becomes 14.
                line[x] = qRgb((x / 5 + n) & 255, (y / 4 + n) & 255, ((x + y) / 8) & 255);
            }
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return out.toStdString();
    }();
    return bytes;
}

// Decodes anew on each call, so the decode benchmark repeats the full work, including the copy
// into a QByteArray.
QImage decoded() {
    QImage image;
    image.loadFromData(QByteArray::fromStdString(photo()));
    return image;
}

void BM_OcrDecode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decoded());
}

void BM_OcrGrey(benchmark::State& state) {
    const QImage image = decoded();
    // The conversion returns a new image and leaves the source alone, so each pass starts from the
    // same colour picture.
    for (auto _ : state) benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_Grayscale8));
}

void BM_OcrEncode(benchmark::State& state) {
    const QImage grey = decoded().convertToFormat(QImage::Format_Grayscale8);
    for (auto _ : state) {
        // A new buffer for each pass, so the encoder starts from empty output and the growth of
        // the array is part of the time.
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        grey.save(&buffer, "JPEG");
        benchmark::DoNotOptimize(out);
    }
}

// An HTTP server on a loopback port, run by a thread of its own for as long as the object lives.
// The constructor returns once the server accepts requests, so a benchmark can connect at once.
// The recognition route gives a fixed answer, which leaves the client's own work and the transfer
// as the cost.
class LocalOcr {
  public:
    LocalOcr() {
        server_.Get(R"(/jxc/app/appget\.html)", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"token":"T"})", "application/json");
        });
        // Product images, each answered after a delay like a slow image host.
        server_.Get(R"(/img/(\d+)\.jpg)", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            r.set_content(photo(), "image/jpeg");
        });
        server_.Post("/ocr", [](const httplib::Request&, httplib::Response& r,
                                const httplib::ContentReader& content) {
            // Reads the upload to its end and drops it, so the transfer of the whole request body
            // is part of the measured time.
            content([](const char*, size_t) { return true; });
            r.set_content(R"({"words_result":[{"words":"品质最好"}],"words_result_num":1})",
                          "application/json");
        });
        // Binding comes before the thread starts, so the port is known when origin() is called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LocalOcr() {
        // stop() makes the listening call return. Without it join() would wait forever, and a
        // thread destroyed unjoined ends the process.
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    Endpoints endpoints() const {
        return resolveEndpoints(origin().c_str(), (origin() + "/ocr").c_str());
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

void BM_OcrRequest(benchmark::State& state) {
    // Declared first and so destroyed last: the client is gone before the server stops.
    LocalOcr local;
    ServiceClient client(local.endpoints());
    ServiceApi api(client);
    QtImageCodec codec;
    // Prepared outside the loop, which leaves the request itself as the timed part.
    const std::string jpeg = *codec.toGreyJpeg(photo());
    for (auto _ : state) benchmark::DoNotOptimize(api.recognizeImage(u"T", jpeg));
    state.counters["jpeg_KiB"] = static_cast<double>(jpeg.size()) / 1024;
}

void BM_OcrWholeRecognition(benchmark::State& state) {
    LocalOcr local;
    ServiceClient client(local.endpoints());
    QtImageCodec codec;
    OcrClient ocr(client, codec, nullptr);
    // The data URL is built once beforehand, so the Base64 encoding of the original photo is not
    // in the timing, while what the client does with it is.
    const std::u16string image = u"data:image/jpeg;base64," + toUtf16(base64Encode(photo()));
    for (auto _ : state) benchmark::DoNotOptimize(ocr.recognizeImageText(image));
}

// A link check's images: 20 downloads of 200 ms each, then OCR one by one.
void BM_LinkCheck20Images(benchmark::State& state) {
    LocalOcr local;
    ServiceClient client(local.endpoints());
    QtImageCodec codec;
    OcrClient ocr(client, codec, nullptr);
    WordLibrary library;
    CaptureRunner runner(ocr, library, nullptr);
    // The benchmark argument sets how many downloads may run ahead of the recognition.
    runner.setPrefetch(static_cast<int>(state.range(0)));
    std::string list;
    for (int i = 0; i < 20; ++i)
        list += (i ? "|@|@|" : "") + local.origin() + "/img/" + std::to_string(i) + ".jpg";
    // The image links are joined with the same separator that the capture record uses, and the
    // JSON is put together by hand because the local links need no escaping.
    const std::u16string captured = toUtf16("{\"biaoti\":\"t\",\"zhutu\":\"" + list + "\"}");
    for (auto _ : state) benchmark::DoNotOptimize(runner.recordFromCapture(captured));
}

// Fetched one after another, 20 images at 200 ms cost 4 seconds of waiting alone, so the three
// settings show how much of that the downloads ahead can hide.
BENCHMARK(BM_LinkCheck20Images)
    ->ArgName("downloads_ahead")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_OcrDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrWholeRecognition)->Unit(benchmark::kMillisecond);

}  // namespace
