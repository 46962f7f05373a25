#include "wordlib/list_ids.h"

#include <algorithm>

#include "common/wire_names.h"

namespace wg {

std::optional<WordListId> wordListForMember(std::u16string_view member) {
    for (WordListId id : {WordListId::OfficialGeneral, WordListId::PersonalGeneral,
                          WordListId::OfficialShortVideo, WordListId::PersonalShortVideo}) {
        const std::string_view name = listMember(id);
        if (member.size() == name.size() && std::equal(name.begin(), name.end(), member.begin()))
            return id;
    }
    return std::nullopt;
}

std::optional<AllowListId> allowListForMember(std::u16string_view member) {
    if (member == wire::list::allowGeneralMember) return AllowListId::General;
    if (member == wire::list::allowShortVideoMember) return AllowListId::ShortVideo;
    return std::nullopt;
}

std::string_view listMember(WordListId id) {
    switch (id) {
        case WordListId::OfficialGeneral:
            return wire::list::officialGeneralMember;
        case WordListId::PersonalGeneral:
            return wire::list::personalGeneralMember;
        case WordListId::OfficialShortVideo:
            return wire::list::officialShortVideoMember;
        case WordListId::PersonalShortVideo:
            return wire::list::personalShortVideoMember;
    }
    return {};
}

}  // namespace wg
