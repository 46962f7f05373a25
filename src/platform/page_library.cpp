/*
 * Keeps one process-wide string: the setter replaces it by move, the getter returns a reference,
 * without locking.
 */
#include "platform/page_library.h"

namespace wg {

namespace {
std::string& storage() {
    static std::string s;
    return s;
}
}  // namespace

void setPageLibraryScript(std::string bytes) {
    storage() = std::move(bytes);
}
const std::string& pageLibraryScript() {
    return storage();
}

}  // namespace wg
