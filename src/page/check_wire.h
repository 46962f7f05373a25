#pragma once
// The page's names of the check kinds and scopes, read once when a command
// arrives and written once when an answer leaves.

#include <string>
#include <string_view>

#include "check/check_types.h"

namespace wg {

// "wenan", "dyks", "chuantu", "lianjie" (exact); anything else: unknown.
CheckKind checkKindFromWire(std::u16string_view name);
// The page's name; empty for unknown.
std::u16string_view checkKindWire(CheckKind kind);

// "all", "gf", "my" (exact); anything else: none (no list searched).
CheckScope checkScopeFromWire(std::u16string_view name);
// The page's name; empty for none.
std::u16string_view checkScopeWire(CheckScope scope);

// A request as the bridge hands it over: kind, content, scope.
CheckRequest checkRequestFromWire(std::u16string_view kind, std::u16string content,
                                  std::u16string_view scope);
// An analysis request: the page's id, kind, text, scope.
AnalysisRequest analysisRequestFromWire(std::u16string id, std::u16string_view kind,
                                        std::u16string content, std::u16string_view scope);

// A kind as the page named it: an unknown kind by the name it was sent with.
std::u16string_view kindNameAsSent(CheckKind kind, std::u16string_view unknownKindName);
// The kind a result answers to, as the page named it.
std::u16string_view resultKindName(const CheckResult& result);

}  // namespace wg
