#include "support/service_process.h"

#include <json/json.h>

namespace wg::test {

ServiceProcess::ServiceProcess(std::vector<std::string> extraArgs, std::string password,
                               std::filesystem::path binary)
    : dataDir_("wgsvc"), password_(std::move(password)) {
    extraArgs.insert(extraArgs.begin(), {"--demo-password", password_});
    try {
        service_ = std::make_unique<ServiceUnderTest>(dataDir_.path(), extraArgs, binary);
        port_ = service_->port();
    } catch (const std::exception&) {
        service_.reset();
    }
}

// The service ends before its data directory goes.
ServiceProcess::~ServiceProcess() {
    service_.reset();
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
