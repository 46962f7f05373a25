#pragma once
// Who the page says is signed in, and whether that is someone new: the
// session that the lists, the OCR token and the batch follow.

#include <mutex>
#include <string>
#include <string_view>

namespace wg {

struct SignIn {
    std::u16string userId = u"0";
    std::u16string loginKey;
};

// Reads a user id as a number: ASCII white space skipped, an optional sign,
// then the decimal digits up to the first other character; no digits give 0,
// and a number too long for the type stays large instead of wrapping.
long long readUserNumber(std::u16string_view text);

class SignInSession {
  public:
    // What a ready report of the page changed.
    struct Change {
        bool signedIn = false;   // the id reads as a user (a number above 0)
        bool otherUser = false;  // not the one of the session before (nobody counts as one)
    };

    // Takes the user id and login key the page reported.
    Change report(const std::u16string& userId, const std::u16string& loginKey);
    SignIn current() const;
    // The last report named a user.
    bool signedIn() const { return readUserNumber(current().userId) > 0; }

  private:
    mutable std::mutex signInMutex_;
    SignIn signIn_;
    std::u16string sessionUser_;  // the signed-in user id; empty for nobody
};

}  // namespace wg
