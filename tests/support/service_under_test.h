#pragma once
// Runs the real wordguard-service binary on a free loopback port.

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wg::test {

class ServiceUnderTest {
  public:
    // Starts the service with --port 0 --data `dataDir` and `extraArgs`;
    // returns once it has reported its address (and, when it generated one,
    // the demo password). `binary`: another build of the service (a
    // benchmark's own); empty for the one the tests were built with.
    ServiceUnderTest(const std::filesystem::path& dataDir,
                     const std::vector<std::string>& extraArgs,
                     const std::filesystem::path& binary = {});
    ~ServiceUnderTest();
    ServiceUnderTest(const ServiceUnderTest&) = delete;
    ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

    int port() const { return port_; }
    const std::vector<std::string>& stdoutLines() const { return lines_; }
    httplib::Client client() const;

    // SIGTERM, then the exit status as waitpid reports it (-1 if already stopped).
    int stop();

  private:
    void readLine();

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string pending_;
    std::vector<std::string> lines_;
};

// Runs the binary with `args` to its end and returns its exit code.
int runServiceToExit(const std::vector<std::string>& args);

}  // namespace wg::test
