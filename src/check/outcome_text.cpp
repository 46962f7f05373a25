/*
 * Turns the problems of a check into the Chinese text the seller reads. outcomeText gets the words
 * for each problem from problemText, puts those not about a picture first and adds the pictures
 * grouped by cause with their number. Grouping compares the finished text, so causes with the same
 * wording count as one. For failed connections and unreadable images, problemText chooses finer
 * words from the problem's detail, with a general sentence for details it doesn't know.
 */
#include "check/outcome_text.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"

namespace wg {

namespace {

std::u16string decimal(long long n) {
    return toUtf16(std::to_string(n));
}

// The browser engine names a failed connection by its network error
// ("net::ERR_CONNECTION_REFUSED", or the bare number); the seller reads why.
std::u16string connectionWords(std::u16string_view detail) {
    const std::string d = toUtf8(detail);
    const auto says = [&](std::string_view name, std::string_view code) {
        // The name may stand anywhere in the detail, but the number must be all of it apart from
        // the trimmed ends; otherwise "-102" would also be found in "-1021".
        if (d.find(name) != std::string::npos) return true;
        const std::string_view t = trimmed(d);
        return t == code;
    };
    if (says("CONNECTION_REFUSED", "-102")) return u"连接被拒绝";
    if (says("NAME_NOT_RESOLVED", "-105")) return u"找不到该网址的服务器";
    if (says("CONNECTION_RESET", "-101")) return u"连接被重置";
    // As part of a name this also catches "ERR_CONNECTION_TIMED_OUT".
    if (says("TIMED_OUT", "-118")) return u"连接超时";
    if (says("INTERNET_DISCONNECTED", "-106")) return u"网络未连接";
    return u"网络连接失败";
}

std::u16string unreadableWords(std::u16string_view detail) {
    // Compared as a whole; any other detail, an empty one too, gets the general sentence.
    if (detail == u"size") return u"图片宽高需在 15 至 4096 像素之间";
    if (detail == u"decode") return u"图片数据无法解码";
    return u"不支持的图片格式或图片已损坏";
}

}  // namespace

std::u16string problemText(const CheckProblem& p) {
    using R = CheckProblem::Reason;
    switch (p.reason) {
        case R::signedOut:
            return u"尚未登录，词库未加载，请先登录";
        case R::listsNotLoaded:
            return u"词库未加载，无法检测";
        case R::unknownKind:
            return u"不支持的检测类型";
        case R::noContent:
            return u"没有可检测的内容";
        case R::cancelled:
            return u"已取消检测";
        case R::pageUnreachable:
            return u"无法打开商品页面：" + connectionWords(p.detail);
        case R::pageHttpStatus:
            return u"商品页面返回错误（HTTP " + decimal(p.httpStatus) + u"）";
        case R::pageErrorPage:
            return u"无法打开商品页面：浏览器显示了错误页面";
        case R::pageTimeout:
            // Without a positive number of seconds the sentence speaks of the time limit only.
            return p.seconds > 0 ? u"商品页面在 " + decimal(p.seconds) + u" 秒内没有加载完成"
                                 : std::u16string(u"商品页面在限定时间内没有加载完成");
        case R::pageNoData:
            return u"商品页面没有返回商品数据";
        case R::pageClosed:
            return u"商品页面窗口已关闭，未读取到商品数据";
        case R::imageNoData:
            return u"未能取得图片数据";
        case R::imageUnreadable:
            return u"本机无法识别图片：" + unreadableWords(p.detail);
        case R::ocrUnreachable:
            return u"无法连接识别服务";
        case R::ocrBusy:
            return u"识别服务繁忙，请稍后再试";
        case R::ocrServiceError:
            return u"识别服务出错（错误码 " + p.detail + u"）";
        case R::ocrBadReply:
            return u"识别服务没有正常回复";
        case R::ocrCancelled:
            return u"已取消识别";
    }
    // Reached only by a value that none of the cases names.
    return u"检测失败";
}

std::u16string outcomeText(const CheckOutcome& outcome) {
    std::vector<std::u16string> parts;
    // Pictures with the same cause are counted together, in the order first met.
    std::vector<std::pair<std::u16string, int>> imageGroups;
    int unreadImages = 0;
    for (const CheckProblem& p : outcome.problems) {
        std::u16string text = problemText(p);
        if (!p.aboutImage()) {
            // The same sentence is told once, without a number.
            if (std::find(parts.begin(), parts.end(), text) == parts.end())
                parts.push_back(std::move(text));
            continue;
        }
        ++unreadImages;
        auto it = std::find_if(imageGroups.begin(), imageGroups.end(),
                               [&](const auto& g) { return g.first == text; });
        if (it == imageGroups.end())
            imageGroups.emplace_back(std::move(text), 1);
        else
            ++it->second;
    }
    // Nothing read at all for one cause: the cause says it all.
    const bool onlyCause = outcome.kind == CheckOutcome::Class::failed && parts.empty() &&
                           imageGroups.size() == 1 && outcome.imagesRead == 0 &&
                           unreadImages == outcome.imagesTotal;
    // With onlyCause the sentence stands without a number. If 3 pictures of 3 fail because the
    // service is busy, and the outcome is failed, the text is "识别服务繁忙，请稍后再试"; if one of them was
    // read, it is "2 张图片未能识别：识别服务繁忙，请稍后再试".
    for (const auto& [text, n] : imageGroups)
        parts.push_back(onlyCause ? text : decimal(n) + u" 张图片未能识别：" + text);
    std::u16string out;
    for (const auto& part : parts) {
        // The separator goes before each part but the first, so an outcome without problems gives
        // an empty text.
        if (!out.empty()) out += u"；";
        out += part;
    }
    return out;
}

}  // namespace wg
