/*
 * Turns a wire name and its one argument into a typed BatchCommand, parsing JSON only for a start
 * and leaving the plan's contents unjudged.
 */
#include "page/batch_command.h"

#include <json/value.h>

#include "common/json.h"
#include "common/wire_names.h"

namespace wg {

BatchPlan parseBatchPlan(const std::u16string& json) {
    BatchPlan plan;
    const Json::Value request = parseJsonText(json);
    if (!request.isObject()) return plan;
    // The request is const, so looking up a missing member yields a null value, fails the array
    // test and leaves the list empty.
    const auto strings = [&](const char* member, std::vector<std::string>& out) {
        const Json::Value& list = request[member];
        if (!list.isArray()) return;
        // Elements are filtered singly: ["a",5,"b"] gives a and b, in order, duplicates kept.
        for (const Json::Value& v : list)
            if (v.isString()) out.push_back(v.asString());
    };
    strings("links", plan.links);
    strings("images", plan.images);
    if (request["scope"].isString()) plan.scope = request["scope"].asString();
    return plan;
}

std::optional<BatchCommand> parseBatchCommand(std::u16string_view command,
                                              const std::u16string& argument) {
    namespace c = wire::command;
    using namespace batchcommand;
    if (command == c::batchPickImages) return PickImages{argument};
    // A malformed argument still gives a Start, with an empty plan, not nullopt.
    if (command == c::batchStart) return Start{parseBatchPlan(argument)};
    if (command == c::batchPause) return Pause{};
    if (command == c::batchResume) return Resume{};
    if (command == c::batchCancel) return Cancel{};
    if (command == c::batchRetry) return RetryFailed{};
    if (command == c::batchState) return State{};
    if (command == c::batchItem) return Item{argument};
    if (command == c::batchReport) return Report{};
    // Exactly "1" switches it on; "true" or an empty argument means off.
    if (command == c::batchWatchPages) return WatchPages{argument == u"1"};
    return std::nullopt;
}

}  // namespace wg
