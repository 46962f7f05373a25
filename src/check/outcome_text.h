#pragma once
// How a check ended, in the seller's words: the records carry a picture's
// failure so, and the page shows the outcome so.

#include <string>

#include "check/check_types.h"

namespace wg {

// One problem in the seller's words, without the picture it concerns, e.g.
// "无法连接识别服务" or "商品页面返回错误（HTTP 404）".
std::u16string problemText(const CheckProblem& problem);

// What the seller is told about the whole outcome: empty for a full check;
// otherwise the reason, or for pictures how many and why, e.g.
// "2 张图片未能识别：无法连接识别服务".
std::u16string outcomeText(const CheckOutcome& outcome);

}  // namespace wg
