/*
 * Turns a captured product page or a JSON list of pictures into one flat record text and checks
 * that record against the word lists. The pictures are read one after another on the calling
 * thread, and their texts are joined with addresses or ids by fixed separators. Beside the record,
 * each attempted recognition leaves its lines and boxes for the text box document, and a tally of
 * the pictures decides the outcome's class. The tally finds the picture in hand by counting, so
 * pictures have to be read in the order they were listed.
 */
#include "capture/product_record.h"

#include <json/reader.h>

#include <deque>
#include <future>
#include <sstream>

#include "capture/ocr_text.h"
#include "check/matcher.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/wire_names.h"

namespace wg {

namespace {

constexpr std::u16string_view listSeparator = u"|@|@|";

}  // namespace

std::u16string capturedValue(const Json::Value& object, const char* key) {
    return jsonMemberText(object, key, JsonContainers::AsJson);
}

// Without a further separator the last piece runs to the end and `pos` lands past it, which stops
// the loop. So "a|@|@| b |@|@|" gives "a" and "b": the empty piece after the last separator is
// dropped, as is the one piece of an empty list. Trimming takes spaces and control characters;
// wider spaces such as U+3000 stay.
std::vector<std::u16string> splitImageList(std::u16string_view list) {
    std::vector<std::u16string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t next = list.find(listSeparator, pos);
        if (next == std::u16string_view::npos) next = list.size();
        std::u16string_view piece = list.substr(pos, next - pos);
        while (!piece.empty() && piece.front() <= 0x20) piece.remove_prefix(1);
        while (!piece.empty() && piece.back() <= 0x20) piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        pos = next + listSeparator.size();
    }
    return out;
}

// The marker turns the last item's separator into "|@@@||||@@", which is removed whole:
// "a|@@|x|@@@|" becomes "a|@@|x". The second removal takes a bare marker, so a field without items
// ends up empty. In the other order the marker would go first and the trailing separator would
// stay.
std::u16string finishImageField(std::u16string accumulator) {
    accumulator += u"|||@@";
    removeEvery(accumulator, u"|@@@||||@@");
    removeEvery(accumulator, u"|||@@");
    return accumulator;
}

// Queues downloads in list order and takes them from the front, so the front of `ahead` belongs to
// the address in hand even if a later download ends first. With a prefetch of 4 and six addresses,
// 1 to 4 start at once, and 5 starts when 1 is taken, before 1 is recognised.
std::u16string buildImageField(std::u16string_view list, const ImageReader& reader) {
    const std::vector<std::u16string> addresses = splitImageList(list);
    // Downloads run ahead in parallel; recognitions stay one at a time, in order.
    // With nothing ahead each download runs here when its turn comes, so no
    // thread is started per image.
    const auto launch = reader.prefetch > 0 ? std::launch::async : std::launch::deferred;
    std::deque<std::future<std::u16string>> ahead;
    size_t next = 0;
    auto refill = [&] {
        while (next < addresses.size() &&
               static_cast<int>(ahead.size()) < std::max(1, reader.prefetch)) {
            // The task gets its own copies of the download function and the address. The future of
            // an async task also waits in its destructor, so if a recognition throws, this
            // function is left only after the downloads under way have ended.
            ahead.push_back(std::async(launch, reader.download, addresses[next++]));
        }
    };
    std::u16string accumulator;
    for (const auto& address : addresses) {
        refill();
        std::u16string imageText = ahead.front().get();
        ahead.pop_front();
        // Topping up here, before the recognition, lets the next downloads run while this image is
        // read. A deferred one is merely queued and runs at its get().
        refill();
        if (reader.onImageStart) reader.onImageStart();
        accumulator += address;
        accumulator += u"|@@|";
        accumulator += reader.recognise(imageText);
        accumulator += u"|@@@|";
    }
    return finishImageField(std::move(accumulator));
}

std::u16string recordText(const std::array<std::u16string, 6>& fields) {
    std::u16string out = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) {
        out += u"|||||";
        out += fields[i];
    }
    return out;
}

// Calls `recognise` exactly once per array element, in order. An element that is no object is read
// as an empty one, with empty id and image, instead of being skipped: checkImageList pairs calls
// with ids by counting. Content that is not an array gives an empty record.
std::u16string imageListRecord(
    std::u16string_view content,
    const std::function<std::u16string(const std::u16string&)>& recognise,
    const std::function<void()>& onImageStart) {
    const Json::Value root = parseJsonText(content);
    std::u16string accumulator;
    if (root.isArray()) {
        for (const auto& element : root) {
            const Json::Value item = element.isObject() ? element : Json::Value(Json::objectValue);
            const std::u16string image = capturedValue(item, "img");
            if (onImageStart) onImageStart();
            accumulator += capturedValue(item, "id");
            accumulator += u"|@@|";
            accumulator += recognise(image);
            accumulator += u"|@@@|";
        }
    }
    return finishImageField(std::move(accumulator));
}

// No recognitions give an empty text, not a document with an empty list. A failed one keeps its
// place in `images` with an empty `lines` array.
std::u16string textBoxesJson(std::u16string_view kind, const std::vector<ImageLayout>& images) {
    if (images.empty()) return {};
    Json::Value doc(Json::objectValue);
    doc["kind"] = toUtf8(kind);
    Json::Value list(Json::arrayValue);
    for (const ImageLayout& image : images) {
        Json::Value item(Json::objectValue);
        item["width"] = image.layout.width;
        item["height"] = image.layout.height;
        Json::Value lines(Json::arrayValue);
        for (std::size_t i = 0; i < image.lines.size(); ++i) {
            Json::Value line(Json::objectValue);
            line["text"] = toUtf8(image.lines[i]);
            // There may be fewer boxes than lines; a line past the last box is written with a null
            // box.
            const auto& box = i < image.layout.boxes.size() ? image.layout.boxes[i] : std::nullopt;
            // A box is only worth drawing on a picture of known size.
            if (box && image.layout.width > 0 && image.layout.height > 0) {
                Json::Value b(Json::objectValue);
                b["left"] = box->left;
                b["top"] = box->top;
                b["width"] = box->width;
                b["height"] = box->height;
                line["box"] = std::move(b);
            } else {
                line["box"] = Json::Value();
            }
            lines.append(std::move(line));
        }
        item["lines"] = std::move(lines);
        list.append(std::move(item));
    }
    doc["images"] = std::move(list);
    return toUtf16(compactJson(doc));
}

CaptureRunner::CaptureRunner(OcrClient& ocr, const WordLibrary& library,
                             ProductPageCapturer* capturer)
    : ocr_(ocr), library_(library), capturer_(capturer) {}

namespace {

// Numbers the images as they start, for the progress report.
std::function<void()> countImages(const ImageProgress& progress, int total) {
    // An empty function means nothing to report, and callers test for it. The counter is behind a
    // shared pointer because std::function copies what it holds: productRecordText copies its
    // reader for the main images, and with a plain int each copy would count from 1 again.
    if (!progress || total <= 0) return {};
    auto count = std::make_shared<int>(0);
    return [progress, count, total] { progress(++*count, total); };
}

std::string_view ocrErrorName(OcrError::Kind kind) {
    switch (kind) {
        case OcrError::Kind::unreadableImage:
            return "unreadable image";
        case OcrError::Kind::noText:
            return "no text";
        case OcrError::Kind::badReply:
            return "bad reply";
        case OcrError::Kind::requestFailed:
            return "request failed";
        case OcrError::Kind::serviceError:
            return "service error";
        case OcrError::Kind::quotaExhausted:
            return "quota exhausted";
    }
    return "failed";
}

// A recognition as the record shows it; a failure also goes to the support log.
// With `layouts`, where its lines stand is kept too.
std::u16string recordedOutcome(const OcrOutcome& outcome, const OcrLayout& layout,
                               std::vector<ImageLayout>* layouts) {
    // Kept before the failure is looked at, so a failed recognition adds an entry without lines.
    // Pictures skipped after a stop do not come here and add none.
    if (layouts) layouts->push_back({layout, outcome ? *outcome : OcrLines()});
    if (!outcome) {
        const OcrError& error = outcome.error();
        std::string text = "recognition failed: " + std::string(ocrErrorName(error.kind));
        if (!error.code.empty()) text += ", code " + toUtf8(error.code);
        if (error.transfer) {
            text += ", curl " + std::to_string(error.transfer->curlCode);
            if (error.transfer->httpStatus != 0)
                text += ", HTTP " + std::to_string(error.transfer->httpStatus);
        }
        logWarning("ocr", text);
    }
    return ocrOutcomeText(outcome);
}

// Counts the pictures of a check as they are read, with what kept any of
// them from being read.
struct ImageTally {
    CheckOutcome outcome;

    // Each call counts one picture and adds it either to imagesRead or to the problems, so until
    // finish the total is the sum of both.
    void add(const OcrOutcome* read, CheckProblem::Field field, int index,
             const std::u16string& subject) {
        ++outcome.imagesTotal;
        std::optional<CheckProblem> problem;
        if (read) {
            problem = ocrProblem(*read);
        } else {
            // Stopped before this picture was read.
            problem = CheckProblem();
            problem->reason = CheckProblem::Reason::ocrCancelled;
        }
        if (!problem) {
            ++outcome.imagesRead;
            return;
        }
        problem->field = field;
        problem->index = index;
        problem->subject = subject;
        outcome.problems.push_back(std::move(*problem));
    }

    // The class once every picture is in: `readText` says whether any text
    // beside the pictures was read.
    CheckOutcome finish(bool readText) {
        // Without pictures 0 == 0 counts as all read, and text decides: some text is `checked`,
        // none is `failed` with noContent. With three pictures, 3 read is `checked` and 2 read is
        // `partial`; 0 read is `partial` beside text and otherwise `failed`, with the pictures'
        // own problems as the cause.
        const bool allRead = outcome.imagesRead == outcome.imagesTotal;
        if (allRead && (readText || outcome.imagesTotal > 0)) {
            outcome.kind = CheckOutcome::Class::checked;
        } else if (!allRead && (readText || outcome.imagesRead > 0)) {
            outcome.kind = CheckOutcome::Class::partial;
        } else {
            outcome.kind = CheckOutcome::Class::failed;
            if (outcome.problems.empty()) {
                CheckProblem nothing;
                nothing.reason = CheckProblem::Reason::noContent;
                outcome.problems.push_back(nothing);
            }
        }
        // Moves the outcome out of the tally, so finish is called once, after the last add.
        return std::move(outcome);
    }
};

}  // namespace

// Collects the ids first, because the recognise callback is given the image alone but has to name
// the picture in its problem. An element that is no object gets an empty id, which keeps `ids` in
// step with the calls.
CaptureOutcome CaptureRunner::checkImageList(const CheckRequest& request,
                                             const ImageProgress& progress, std::stop_token stop) {
    const Json::Value root = parseJsonText(request.content);
    const int total = root.isArray() ? static_cast<int>(root.size()) : 0;
    std::vector<std::u16string> ids;
    for (int i = 0; i < total; ++i) {
        const Json::Value& element = root[i];
        ids.push_back(element.isObject() ? capturedValue(element, "id") : std::u16string());
    }
    std::vector<ImageLayout> layouts;
    ImageTally tally;
    const std::u16string record = imageListRecord(
        request.content,
        [this, stop, &layouts, &tally, &ids](const std::u16string& image) {
            // The number tallied so far is the position of this picture, as both paths below add
            // one: the third call sees 2, takes ids[2] and reports index 3.
            const int n = tally.outcome.imagesTotal;
            const auto at = static_cast<std::size_t>(n);
            const std::u16string id = at < ids.size() ? ids[at] : std::u16string();
            // Once the check is stopped, the remaining images are not sent.
            if (stop.stop_requested()) {
                tally.add(nullptr, CheckProblem::Field::images, n + 1, id);
                return std::u16string();
            }
            OcrLayout layout;
            const OcrOutcome outcome = ocr_.recognizeImageTextWithRetry(image, stop, &layout);
            tally.add(&outcome, CheckProblem::Field::images, n + 1, id);
            return recordedOutcome(outcome, layout, &layouts);
        },
        countImages(progress, total));
    // Matches the whole record, ids included, against the word lists as they stand after the
    // reading. finish is told that no other text was read, so an empty list ends as `failed`.
    return {matchGeneralWords(record, library_.snapshot(), request.scope), record,
            textBoxesJson(wire::check::images, layouts), tally.finish(false)};
}

// Builds the image fields in the order main, description, SKU. recordFromCapture lists its
// pictures in that order and pairs them by counting, so swapping two buildImageField calls would
// attach problems to the wrong pictures.
std::u16string productRecordText(
    std::u16string_view capturedJson, ImageReader reader,
    const std::function<std::u16string(const std::u16string&)>& recogniseMain) {
    const Json::Value root = parseJsonText(capturedJson);
    const std::u16string zhutu = capturedValue(root, wire::captured::mainImages);
    const std::u16string msimgall = capturedValue(root, wire::captured::descriptionImages);
    const std::u16string skuimgall = capturedValue(root, wire::captured::skuImages);

    std::array<std::u16string, 6> fields;
    fields[0] = capturedValue(root, wire::captured::title);
    // Only the recognition differs in this copy; the progress callback is shared, so the image
    // count runs on across the three lists.
    ImageReader mainReader = reader;
    mainReader.recognise = recogniseMain;
    fields[1] = zhutu.empty() ? std::u16string() : buildImageField(zhutu, mainReader);
    fields[2] = capturedValue(root, wire::captured::descriptionText);
    fields[4] = capturedValue(root, wire::captured::skuText);
    fields[3] = msimgall.empty() ? std::u16string() : buildImageField(msimgall, reader);
    fields[5] = skuimgall.empty() ? std::u16string() : buildImageField(skuimgall, reader);
    return recordText(fields);
}

// Lists the pictures first, then has productRecordText parse the same JSON again and read them.
// Both split with splitImageList, so they agree in number and order. `layouts` and `outcome` may
// be null.
std::u16string CaptureRunner::recordFromCapture(std::u16string_view capturedJson,
                                                const ImageProgress& progress, std::stop_token stop,
                                                std::vector<ImageLayout>* layouts,
                                                CheckOutcome* outcome) {
    const Json::Value root = parseJsonText(capturedJson);
    // The pictures in the order they are read: main, description, SKU.
    using Field = CheckProblem::Field;
    struct Picture {
        Field field;
        int index;
        std::u16string address;
    };
    std::vector<Picture> pictures;
    const std::pair<const char*, Field> lists[] = {
        {wire::captured::mainImages, Field::mainImages},
        {wire::captured::descriptionImages, Field::descriptionImages},
        {wire::captured::skuImages, Field::skuImages},
    };
    for (const auto& [key, field] : lists) {
        int index = 0;
        for (auto& address : splitImageList(capturedValue(root, key)))
            pictures.push_back({field, ++index, std::move(address)});
    }
    const int total = static_cast<int>(pictures.size());
    auto tally = std::make_shared<ImageTally>();
    // Each recognition is the next picture of the list above.
    auto count = [tally, &pictures](const OcrOutcome* read) {
        // `count` is copied into both recognise functions, and the shared tally makes them
        // continue one sequence through `pictures`.
        const auto n = static_cast<std::size_t>(tally->outcome.imagesTotal);
        if (n >= pictures.size()) return;
        tally->add(read, pictures[n].field, pictures[n].index, pictures[n].address);
    };
    ImageReader reader;
    // Once the program is closing, the remaining images are neither fetched nor sent.
    reader.download = [this, stop](const std::u16string& address) {
        // With a prefetch above 0 this runs on other threads, several at once and beside a
        // recognition, so it must not touch the tally or the layouts. The empty text is not
        // mistaken for a broken picture: a requested stop stays requested, so the recognise
        // function returns before using it.
        if (stop.stop_requested()) return std::u16string();
        return ocr_.imageUrlToDataUrl(address, stop);
    };
    reader.onImageStart = countImages(progress, total);
    reader.prefetch = prefetch_;
    // Description and SKU images get one attempt; main images are retried.
    reader.recognise = [this, stop, layouts, count](const std::u16string& image) {
        if (stop.stop_requested()) {
            count(nullptr);
            return std::u16string();
        }
        OcrLayout layout;
        const OcrOutcome outcome = ocr_.recognizeImageText(image, stop, &layout);
        count(&outcome);
        return recordedOutcome(outcome, layout, layouts);
    };
    std::u16string record = productRecordText(
        capturedJson, reader, [this, stop, layouts, count](const std::u16string& image) {
            if (stop.stop_requested()) {
                count(nullptr);
                return std::u16string();
            }
            OcrLayout layout;
            const OcrOutcome outcome = ocr_.recognizeImageTextWithRetry(image, stop, &layout);
            count(&outcome);
            return recordedOutcome(outcome, layout, layouts);
        });
    // The tally is complete only once the record is built. In the failed case without pictures,
    // finish has just added noContent, so there is a first problem whose reason can be replaced.
    if (outcome) {
        bool readText = false;
        for (const char* key :
             {wire::captured::title, wire::captured::descriptionText, wire::captured::skuText})
            readText = readText || !capturedValue(root, key).empty();
        *outcome = tally->finish(readText);
        // A page that delivered nothing at all is a page that gave no data.
        if (outcome->kind == CheckOutcome::Class::failed && outcome->imagesTotal == 0)
            outcome->problems.front().reason = CheckProblem::Reason::pageNoData;
    }
    return record;
}

// A capture without a failure is treated as noData. Detail, status and seconds are set just for
// the reason they belong to.
CheckProblem pageProblem(const PageCapture& capture) {
    CheckProblem problem;
    using R = CheckProblem::Reason;
    switch (capture.failure.value_or(PageFailure::noData)) {
        case PageFailure::unreachable:
            problem.reason = R::pageUnreachable;
            problem.detail = toUtf16(capture.detail);
            break;
        case PageFailure::httpStatus:
            problem.reason = R::pageHttpStatus;
            problem.httpStatus = capture.httpStatus;
            break;
        case PageFailure::errorPage:
            problem.reason = R::pageErrorPage;
            break;
        case PageFailure::timeout:
            problem.reason = R::pageTimeout;
            problem.seconds = capture.waitSeconds;
            break;
        case PageFailure::noData:
            problem.reason = R::pageNoData;
            break;
        case PageFailure::closed:
            problem.reason = R::pageClosed;
            break;
        case PageFailure::cancelled:
            problem.reason = R::cancelled;
            break;
    }
    return problem;
}

CaptureOutcome CaptureRunner::checkProductLink(const CheckRequest& request,
                                               const ImageProgress& progress,
                                               std::stop_token stop) {
    // The page address and what it delivers belong to this check alone.
    PageCapture page;
    // capturer_ may be null; the check then ends like one whose page delivered nothing.
    if (capturer_) {
        page = capturer_->capture(request.content, stop);
    } else {
        page.failure = PageFailure::noData;
    }
    if (page.failure) {
        logWarning("capture", "product page gave no data: " + page.detail);
        // The empty record keeps the six fields a reader of the record expects.
        return {{}, recordText({}), u"", CheckOutcome::failedWith(pageProblem(page))};
    }
    std::vector<ImageLayout> layouts;
    CheckOutcome outcome;
    const std::u16string record =
        recordFromCapture(page.recordJson, progress, stop, &layouts, &outcome);
    return {matchGeneralWords(record, library_.snapshot(), request.scope), record,
            textBoxesJson(wire::check::productLink, layouts), std::move(outcome)};
}

}  // namespace wg
