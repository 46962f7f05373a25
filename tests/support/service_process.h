#pragma once
// The reference service on a free port with a data directory of its own that
// is removed afterwards, plus signing the demo user in.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/service_under_test.h"
#include "support/tmp_dir.h"

namespace wg::test {

class ServiceProcess {
  public:
    // `binary`: another build of the service; empty for the tests' own.
    explicit ServiceProcess(std::vector<std::string> extraArgs = {},
                            std::string password = "demo-password-1",
                            std::filesystem::path binary = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool running() const { return service_ != nullptr; }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void stop() { service_.reset(); }

    // Signs the demo user in through the API: {userId, loginKey}.
    std::pair<std::string, std::string> signIn() const;

  private:
    TempDir dataDir_;
    std::string password_;
    std::unique_ptr<ServiceUnderTest> service_;
    int port_ = 0;
};

}  // namespace wg::test
