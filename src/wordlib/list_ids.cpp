#include "wordlib/list_ids.h"

namespace wg {

std::optional<WordListId> wordListForMember(std::u16string_view member) {
    if (member == u"gfck") return WordListId::OfficialGeneral;
    if (member == u"grck") return WordListId::PersonalGeneral;
    if (member == u"gfdyck") return WordListId::OfficialShortVideo;
    if (member == u"grdyck") return WordListId::PersonalShortVideo;
    return std::nullopt;
}

}  // namespace wg
