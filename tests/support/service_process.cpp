#include "support/service_process.h"

#include <json/json.h>
#include <stdlib.h>

namespace wg::test {

ServiceProcess::ServiceProcess(std::vector<std::string> extraArgs, std::string password,
                               std::filesystem::path binary)
    : password_(std::move(password)) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wgsvc-XXXXXX").string();
    dataDir_ = ::mkdtemp(tmpl.data());
    extraArgs.insert(extraArgs.begin(), {"--demo-password", password_});
    try {
        service_ = std::make_unique<ServiceUnderTest>(dataDir_, extraArgs, binary);
        port_ = service_->port();
    } catch (const std::exception&) {
        service_.reset();
    }
}

ServiceProcess::~ServiceProcess() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
}

std::pair<std::string, std::string> ServiceProcess::signIn() const {
    if (!service_) return {};
    auto res = service_->client().Post("/jxc/app/api/login",
                                       httplib::Params{{"name", "demo"}, {"password", password_}});
    if (!res) return {};
    Json::Value v;
    Json::Reader().parse(res->body, v);
    return {v["userId"].asString(), v["loginKey"].asString()};
}

}  // namespace wg::test
