/*
 * Translates check kinds and scopes between the page's names and the program's enums, and builds
 * the two request types from the texts of a command. One table for kinds and one for scopes serve
 * both directions, so reading and writing cannot drift apart. A kind that is not in the table
 * keeps the name it came with, which lets an answer name it back to the page.
 */
#include "page/check_wire.h"

#include <array>
#include <utility>

#include "common/wire_names.h"

namespace wg {
namespace {

// The array size must match the rows. Spare rows would hold an empty name, and an empty text from
// the page would then match one of them instead of giving unknown.
constexpr std::array<std::pair<CheckKind, std::u16string_view>, 4> kindNames = {{
    {CheckKind::text, wire::check::text},
    {CheckKind::shortVideo, wire::check::shortVideo},
    {CheckKind::images, wire::check::images},
    {CheckKind::productLink, wire::check::productLink},
}};

constexpr std::array<std::pair<CheckScope, std::u16string_view>, 3> scopeNames = {{
    {CheckScope::all, wire::check::allLists},
    {CheckScope::officialOnly, wire::check::officialOnly},
    {CheckScope::personalOnly, wire::check::personalOnly},
}};

}  // namespace

CheckKind checkKindFromWire(std::u16string_view name) {
    for (const auto& [kind, wireName] : kindNames)
        if (name == wireName) return kind;
    return CheckKind::unknown;
}

std::u16string_view checkKindWire(CheckKind kind) {
    for (const auto& [known, wireName] : kindNames)
        if (kind == known) return wireName;
    return {};
}

// Unlike an unknown kind, an unknown scope name is not kept in the request: only CheckScope::none
// remains of it.
CheckScope checkScopeFromWire(std::u16string_view name) {
    for (const auto& [scope, wireName] : scopeNames)
        if (name == wireName) return scope;
    return CheckScope::none;
}

std::u16string_view checkScopeWire(CheckScope scope) {
    for (const auto& [known, wireName] : scopeNames)
        if (scope == known) return wireName;
    return {};
}

CheckRequest checkRequestFromWire(std::u16string_view kind, std::u16string content,
                                  std::u16string_view scope) {
    CheckRequest request;
    request.kind = checkKindFromWire(kind);
    request.content = std::move(content);
    request.scope = checkScopeFromWire(scope);
    // Set only for an unknown kind; for the others checkKindWire gives the name back from the
    // table.
    if (request.kind == CheckKind::unknown) request.unknownKindName = kind;
    return request;
}

AnalysisRequest analysisRequestFromWire(std::u16string id, std::u16string_view kind,
                                        std::u16string content, std::u16string_view scope) {
    AnalysisRequest request;
    request.id = std::move(id);
    request.kind = checkKindFromWire(kind);
    request.content = std::move(content);
    request.scope = checkScopeFromWire(scope);
    if (request.kind == CheckKind::unknown) request.unknownKindName = kind;
    return request;
}

// For an unknown kind the returned view is the caller's own unknownKindName, so it must not
// outlive that text. Table names have no such limit.
std::u16string_view kindNameAsSent(CheckKind kind, std::u16string_view unknownKindName) {
    return kind == CheckKind::unknown ? unknownKindName : checkKindWire(kind);
}

std::u16string_view resultKindName(const CheckResult& result) {
    return kindNameAsSent(result.kind, result.unknownKindName);
}

}  // namespace wg
