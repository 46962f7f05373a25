#pragma once
// A database of the test's own for the routes a test serves in its process.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "service/store/store.h"

namespace wg::test {

// The store in `file`, or null with the failure reported.
inline std::unique_ptr<service::Store> openStore(const std::filesystem::path& file) {
    auto store = service::Store::open(file);
    if (!store) {
        ADD_FAILURE() << store.error().message;
        return nullptr;
    }
    return std::move(store).value();
}

}  // namespace wg::test
