#include "wordlib/list_ids.h"

namespace wg {

std::optional<WordListId> wordListForMember(std::u16string_view member) {
    if (member == u"gfck") return WordListId::gf;
    if (member == u"grck") return WordListId::gr;
    if (member == u"gfdyck") return WordListId::gfdy;
    if (member == u"grdyck") return WordListId::grdy;
    return std::nullopt;
}

}  // namespace wg
