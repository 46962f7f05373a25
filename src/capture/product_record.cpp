#include "capture/product_record.h"

#include <json/reader.h>
#include <json/writer.h>

#include <deque>
#include <future>
#include <sstream>

#include "check/matcher.h"
#include "common/json.h"
#include "common/text.h"

namespace wg {

namespace {

constexpr std::u16string_view listSeparator = u"|@|@|";

}  // namespace

std::u16string capturedValue(const Json::Value& object, const char* key) {
    if (!object.isObject()) return {};
    const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key));
    if (!v || v->isNull()) return {};
    if (v->isString()) return toUtf16(v->asString());
    if (v->isBool()) return v->asBool() ? u"true" : u"false";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return toUtf16(Json::writeString(builder, *v));
}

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

std::u16string finishImageField(std::u16string accumulator) {
    accumulator += u"|||@@";
    removeEvery(accumulator, u"|@@@||||@@");
    removeEvery(accumulator, u"|||@@");
    return accumulator;
}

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
            ahead.push_back(std::async(launch, reader.download, addresses[next++]));
        }
    };
    std::u16string accumulator;
    for (const auto& address : addresses) {
        refill();
        std::u16string imageText = ahead.front().get();
        ahead.pop_front();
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

CaptureRunner::CaptureRunner(OcrClient& ocr, const WordLibrary& library,
                             ProductPageCapturer* capturer, std::shared_ptr<PageScriptSink> page)
    : ocr_(ocr), library_(library), capturer_(capturer), page_(std::move(page)) {}

std::function<void()> CaptureRunner::progress(int total) {
    auto count = std::make_shared<int>(0);
    return [this, count, total] {
        if (!page_ || total <= 0) return;
        ++*count;
        page_->runPageScript(u"dizevuz.load(0,'正在识别图片 " + toUtf16(std::to_string(*count)) +
                             u"/" + toUtf16(std::to_string(total)) + u"...');");
    };
}

CaptureOutcome CaptureRunner::checkImageList(const CheckRequest& request) {
    const Json::Value root = parseJsonText(request.content);
    const int total = root.isArray() ? static_cast<int>(root.size()) : 0;
    const std::u16string record = imageListRecord(
        request.content,
        [this](const std::u16string& image) { return ocr_.recognizeImageTextWithRetry(image); },
        progress(total));
    return {matchGeneralWords(record, library_.snapshot(), request.scope), record};
}

std::u16string productRecordText(
    std::u16string_view capturedJson, ImageReader reader,
    const std::function<std::u16string(const std::u16string&)>& recogniseMain) {
    const Json::Value root = parseJsonText(capturedJson);
    const std::u16string zhutu = capturedValue(root, "zhutu");
    const std::u16string msimgall = capturedValue(root, "msimgall");
    const std::u16string skuimgall = capturedValue(root, "skuimgall");

    std::array<std::u16string, 6> fields;
    fields[0] = capturedValue(root, "biaoti");
    ImageReader mainReader = reader;
    mainReader.recognise = recogniseMain;
    fields[1] = zhutu.empty() ? std::u16string() : buildImageField(zhutu, mainReader);
    fields[2] = capturedValue(root, "mswenben");
    fields[4] = capturedValue(root, "skutxt");
    fields[3] = msimgall.empty() ? std::u16string() : buildImageField(msimgall, reader);
    fields[5] = skuimgall.empty() ? std::u16string() : buildImageField(skuimgall, reader);
    return recordText(fields);
}

std::u16string CaptureRunner::recordFromCapture(std::u16string_view capturedJson) {
    const Json::Value root = parseJsonText(capturedJson);
    const int total = static_cast<int>(splitImageList(capturedValue(root, "zhutu")).size() +
                                       splitImageList(capturedValue(root, "msimgall")).size() +
                                       splitImageList(capturedValue(root, "skuimgall")).size());
    ImageReader reader;
    reader.download = [this](const std::u16string& address) {
        return ocr_.imageUrlToDataUrl(address);
    };
    reader.onImageStart = progress(total);
    reader.prefetch = prefetch_;
    // Description and SKU images get one attempt; main images are retried.
    reader.recognise = [this](const std::u16string& image) {
        return ocr_.recognizeImageText(image);
    };
    return productRecordText(capturedJson, reader, [this](const std::u16string& image) {
        return ocr_.recognizeImageTextWithRetry(image);
    });
}

CaptureOutcome CaptureRunner::checkProductLink(const CheckRequest& request) {
    // The page address and what it delivers belong to this check alone.
    const std::u16string captured =
        capturer_ ? capturer_->capture(request.content) : std::u16string();
    const std::u16string record = recordFromCapture(captured);
    return {matchGeneralWords(record, library_.snapshot(), request.scope), record};
}

}  // namespace wg
