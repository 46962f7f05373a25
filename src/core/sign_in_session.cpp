#include "core/sign_in_session.h"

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

SignInSession::Change SignInSession::report(const std::u16string& userId,
                                            const std::u16string& loginKey) {
    Change change;
    change.signedIn = readUserNumber(userId) > 0;
    std::lock_guard lock(signInMutex_);
    signIn_.userId = userId;
    signIn_.loginKey = loginKey;
    // Every id that reads as nobody is the same nobody.
    const std::u16string user = change.signedIn ? userId : std::u16string();
    change.otherUser = user != sessionUser_;
    sessionUser_ = user;
    return change;
}

SignIn SignInSession::current() const {
    std::lock_guard lock(signInMutex_);
    return signIn_;
}

}  // namespace wg
