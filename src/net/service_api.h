#pragma once
// The requests the program makes, built on the HTTP client: the address and
// body of each, and its reply body or the transfer error. What a reply means
// stays with its caller.

#include <stop_token>
#include <string>
#include <string_view>

#include "net/service_client.h"

namespace wg {

// Form-value encoding: ASCII letters and digits stay, every other UTF-8 byte
// becomes %XX (upper case).
std::string percentEncode(std::u16string_view text);

class ServiceApi {
  public:
    explicit ServiceApi(ServiceClient& client) : client_(client) {}

    // The signed-in user's word lists (JSON). The login key goes in as it is.
    HttpResult<std::u16string> getWordLibraries(std::u16string_view loginKey,
                                                std::stop_token stop = {});
    // The OCR access token (JSON with "token").
    HttpResult<std::u16string> getOcrToken(std::u16string_view loginKey, std::stop_token stop = {});
    // The product pages' extraction script, over a handle of its own.
    HttpResult<std::u16string> getExtractionScript(std::stop_token stop = {});
    // One recognition on the OCR service: the JPEG goes as a data URL in the
    // form value "image", the token (empty or not) in the address.
    HttpResult<std::u16string> recognizeImage(std::u16string_view ocrToken, std::string_view jpeg,
                                              std::stop_token stop = {});
    // An image from any host (a product page's), its bytes as they came.
    HttpResult<std::string> getImage(std::u16string_view address, std::stop_token stop = {});

  private:
    ServiceClient& client_;
};

}  // namespace wg
