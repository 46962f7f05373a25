#pragma once
// A product page's data as one record text, and the image and link checks
// built on it. The separators are a wire format shared with the page:
//   "|@|@|" between addresses in the captured lists, "|@@|" between an image
//   and its text, "|@@@|" between items, "|||||" between the six fields.

#include <json/value.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "check/check.h"
#include "ocr/ocr_client.h"
#include "wordlib/word_library.h"

namespace wg {

// A captured member as text (jsonMemberText): strings unchanged, missing or
// null empty, true and false, numbers as the page writes them, arrays and
// objects as compact JSON.
std::u16string capturedValue(const Json::Value& object, const char* key);

// The trimmed, non-empty addresses of a "|@|@|" list, in order.
std::vector<std::u16string> splitImageList(std::u16string_view list);

// Drops the separator after the last item (and anything looking like the
// temporary end marker).
std::u16string finishImageField(std::u16string accumulator);

struct ImageReader {
    // address → image text (a data URL); may run on other threads, ahead of use.
    std::function<std::u16string(const std::u16string& address)> download;
    // image text → recognised lines or a failure text; called in order, one at a time.
    std::function<std::u16string(const std::u16string& imageText)> recognise;
    // Called as each image starts.
    std::function<void()> onImageStart;
    // How many downloads may run ahead of the recognition; 0 or less downloads
    // each image on the calling thread just before it is recognised.
    int prefetch = 4;
};

std::u16string buildImageField(std::u16string_view list, const ImageReader& reader);

// The six fields joined by "|||||": title, main images, description text,
// description images, SKU text, SKU images.
std::u16string recordText(const std::array<std::u16string, 6>& fields);

// The record of captured JSON: title, description and SKU texts, and the
// three image lists read through `reader`, whose `recognise` reads the
// description and SKU images and `recogniseMain` the main images.
std::u16string productRecordText(
    std::u16string_view capturedJson, ImageReader reader,
    const std::function<std::u16string(const std::u16string&)>& recogniseMain);

// The image check's record: id + "|@@|" + text per element of the JSON array.
std::u16string imageListRecord(
    std::u16string_view content,
    const std::function<std::u16string(const std::u16string&)>& recognise,
    const std::function<void()>& onImageStart = {});

// What one recognition showed, for drawing where its lines are.
struct ImageLayout {
    OcrLayout layout;
    OcrLines lines;  // empty when the recognition failed
};

// The page's wenzikuang document: {"kind":…,"images":[{"width","height",
// "lines":[{"text","box":{"left","top","width","height"}|null}]}]}, one
// image per recognition in record order.
std::u16string textBoxesJson(std::u16string_view kind, const std::vector<ImageLayout>& images);

// Why a product page gave no data.
enum class PageFailure {
    unreachable,  // the connection failed (refused, name not found, reset)
    httpStatus,   // the page answered with a status of 400 or more
    errorPage,    // the browser showed its own error page
    timeout,      // the page did not deliver within the set time
    noData,       // the page loaded but its script delivered nothing
    closed,       // the seller closed the window before anything arrived
    cancelled,    // the check was stopped
};

// What opening a product page gave: the page script's record, or why there is none.
// Every member has its default, so {json} or {{}, failure} name only what they set.
struct PageCapture {
    std::u16string recordJson{};  // empty when failure is set
    std::optional<PageFailure> failure{};
    int httpStatus = 0;    // httpStatus: the status the page answered
    std::string detail{};  // the engine's own words (error code or text), for the log
    int waitSeconds = 0;   // timeout: the bound that ran out (0 when not known)
};

// Why a capture gave no data, as the seller is told it.
CheckProblem pageProblem(const PageCapture& capture);

// Opens the product page and waits until it delivers, fails, times out, is
// closed, or stop is requested.
class ProductPageCapturer {
  public:
    virtual ~ProductPageCapturer() = default;
    virtual PageCapture capture(const std::u16string& productPageUrl, std::stop_token stop) = 0;
};

// The link and image checks, each on its own copies of the request and slots.
class CaptureRunner : public CaptureChecks {
  public:
    CaptureRunner(OcrClient& ocr, const WordLibrary& library, ProductPageCapturer* capturer);
    CaptureOutcome checkImageList(const CheckRequest& request, const ImageProgress& progress,
                                  std::stop_token stop) override;
    CaptureOutcome checkProductLink(const CheckRequest& request, const ImageProgress& progress,
                                    std::stop_token stop) override;

    // The record of captured JSON; public for tests and benchmarks.
    // With `outcome`, also what was read: every picture, and the class.
    std::u16string recordFromCapture(std::u16string_view capturedJson,
                                     const ImageProgress& progress = {}, std::stop_token stop = {},
                                     std::vector<ImageLayout>* layouts = nullptr,
                                     CheckOutcome* outcome = nullptr);
    // How many image downloads may run ahead of the recognitions, as
    // ImageReader::prefetch (0 or less: each on the calling thread in turn).
    void setPrefetch(int downloads) { prefetch_ = downloads; }

  private:
    OcrClient& ocr_;
    const WordLibrary& library_;
    ProductPageCapturer* capturer_;
    int prefetch_ = 4;
};

}  // namespace wg
