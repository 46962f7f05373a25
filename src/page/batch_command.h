#pragma once
// The page's batch commands as typed values: read once from their wire
// names and arguments here, so that the batch below never sees either.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wg {

// What a batch is to check: product page links (as the page gave them,
// checked by the batch), staged picture ids, and the lists' scope as the
// page names it (the batch takes "all" for anything it does not know).
struct BatchPlan {
    std::vector<std::string> links;
    std::vector<std::string> images;
    std::string scope;
};

namespace batchcommand {
struct PickImages {
    std::u16string mode;  // as the page asks: a folder or files
};
struct Start {
    BatchPlan plan;
};
struct Pause {};
struct Resume {};
struct Cancel {};
struct RetryFailed {};
struct State {};
struct Item {
    std::u16string id;
};
struct Report {};
// Whether a batch's product pages are shown while they load.
struct WatchPages {
    bool on = false;
};
}  // namespace batchcommand

using BatchCommand =
    std::variant<batchcommand::PickImages, batchcommand::Start, batchcommand::Pause,
                 batchcommand::Resume, batchcommand::Cancel, batchcommand::RetryFailed,
                 batchcommand::State, batchcommand::Item, batchcommand::Report,
                 batchcommand::WatchPages>;

// The command of a batch wire name with its one argument; nothing for a name
// that is no batch command.
std::optional<BatchCommand> parseBatchCommand(std::u16string_view command,
                                              const std::u16string& argument);

// A start's argument, {"links":[…],"images":[…],"scope":…}: members of the
// wrong type, and anything that is no object, read as absent.
BatchPlan parseBatchPlan(const std::u16string& json);

}  // namespace wg
