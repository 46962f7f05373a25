/*
 * Keeps the sign-in data behind a mutex and hands checks to the worker pool. pageReady stores the
 * data, and signIn returns a copy that stays valid after the lock is released.
 */
#include "bridge/app_core.h"

#include "common/text.h"
#include "detect/check.h"
#include "shell/config.h"
#include "shell/settings.h"

namespace wg {

// " -12ab" gives -12, "abc" gives 0. Without leading zeros n stops growing at 16 digits; later
// digits are passed over.
long long readUserNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Saturate instead of overflowing: only the sign and "at least 1" matter.
        if (n < 1'000'000'000'000'000LL) n = n * 10 + (text[i] - u'0');
    }
    return negative ? -n : n;
}

AppCore::AppCore(std::filesystem::path programDir, std::shared_ptr<PageScriptSink> page)
    : programDir_(std::move(programDir)), dirs_(appDirsFor(programDir_)), page_(std::move(page)) {}

SignIn AppCore::signIn() const {
    std::lock_guard lock(signInMutex_);
    return signIn_;
}

void AppCore::pageReady(const std::u16string& userId, const std::u16string& loginKey) {
    {
        // The lock covers only the two assignments, so callers of signIn do not wait for the
        // settings writes below.
        std::lock_guard lock(signInMutex_);
        signIn_.userId = userId;
        signIn_.loginKey = loginKey;
    }
    // "0", a negative number or text without a number counts as nobody signed in and resets both
    // settings; a positive id leaves them alone.
    if (readUserNumber(userId) <= 0) {
        writeSettingIn(programDir_, settingsFileName, "cikuup", "0");
        writeSettingIn(programDir_, settingsFileName, "zsua", "0");
        return;
    }
}

void AppCore::replaceWordList(WordListId, const std::u16string&) {}

void AppCore::startCheck(CheckRequest request) {
    // The job holds its own share of the sink and its own request, so it uses nothing of AppCore
    // while it runs. page_ must not be null.
    workers_.start([page = page_, request = std::move(request)] { runCheck(request, *page); });
}

void AppCore::ensureOcrToken() {}

}  // namespace wg
