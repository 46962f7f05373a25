#pragma once
// The image codec on Qt's image readers (JPEG, PNG, GIF, BMP, WebP).

#include "ocr/ocr_client.h"

namespace wg {

class QtImageCodec : public ImageCodec {
  public:
    std::optional<Size> probe(std::string_view bytes) override;
    std::optional<std::string> toGreyJpeg(std::string_view bytes) override;
};

}  // namespace wg
