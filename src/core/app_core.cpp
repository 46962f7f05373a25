#include "core/app_core.h"

#include "check/check.h"
#include "common/text.h"
#include "platform/settings.h"

namespace wg {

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

AppCore::AppCore(AppCoreOptions options)
    : options_(std::move(options)),
      dirs_(appDirsFor(options_.programDir)),
      client_(options_.endpoints, options_.limits) {
    LibraryContext ctx;
    ctx.programDir = options_.programDir;
    ctx.client = &client_;
    ctx.library = &library_;
    ctx.page = options_.page;
    ctx.today = options_.today;
    libraries_ = std::make_unique<LibraryManager>(std::move(ctx), workers_);
    if (options_.codec) {
        ocr_ = std::make_unique<OcrClient>(client_, *options_.codec, dirs_.tempDir,
                                           [this] { return signIn().loginKey; });
    }
}

AppCore::~AppCore() {
    // Jobs refer to this object; give running ones time to finish.
    workers_.waitIdle(std::chrono::seconds(60));
}

SignIn AppCore::signIn() const {
    std::lock_guard lock(signInMutex_);
    return signIn_;
}

void AppCore::pageReady(const std::u16string& userId, const std::u16string& loginKey) {
    const bool signedIn = readUserNumber(userId) > 0;
    bool otherUser;
    {
        std::lock_guard lock(signInMutex_);
        signIn_.userId = userId;
        signIn_.loginKey = loginKey;
        // Every id that reads as nobody is the same nobody.
        const std::u16string user = signedIn ? userId : std::u16string();
        otherUser = user != sessionUser_;
        sessionUser_ = user;
    }
    if (otherUser) {
        libraries_->endSession();
        if (ocr_) ocr_->dropToken();
    }
    if (!signedIn) {
        libraries_->resetForSignOut();
        writeSettingIn(options_.programDir, settingsFileName, "cikuup", "0");
        writeSettingIn(options_.programDir, settingsFileName, "zsua", "0");
        return;
    }
    libraries_->decideLibraryUpdate(LibraryUser{userId, loginKey});
}

void AppCore::reportLibraryState() {
    libraries_->reportState();
}

void AppCore::retryLibraries() {
    const SignIn now = signIn();
    if (readUserNumber(now.userId) <= 0) {
        libraries_->reportState();
        return;
    }
    libraries_->retry(LibraryUser{now.userId, now.loginKey});
    libraries_->reportState();
}

void AppCore::replaceWordList(WordListId list, const std::u16string& json) {
    libraries_->replaceWordList(list, json);
}

void AppCore::startCheck(CheckRequest request) {
    // The request travels by value: a later request cannot change this one.
    workers_.start([this, request = std::move(request)] {
        runCheck(request, *options_.page, library_, capture_);
    });
}

void AppCore::ensureOcrToken() {
    // Fetched on a worker: the window stays responsive while the service answers.
    if (ocr_) workers_.start([this] { ocr_->ensureOcrToken(); });
}

}  // namespace wg
