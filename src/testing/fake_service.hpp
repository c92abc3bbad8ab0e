#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "framework/core/json.hpp"
#include "testing/test_support.hpp"

namespace orvix::testing {

// The fake service of tools/fake-service, started for one test on loopback.
// While it runs, the test build's hooks point the HTTPS exchange at it (its
// test CA trusted, the service host mapped to its port).
class FakeService {
public:
    explicit FakeService(const std::vector<std::string>& pairing_codes = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Calls the fake's control server: GET /requests, GET /counts,
    // POST /faults, POST /pairings, GET /devices, ...
    framework::Json control(std::string_view method, std::string_view path,
                            const framework::Json& body = framework::Json::object());

    framework::Json requests() { return control("GET", "/requests"); }
    void fault(const framework::Json& fault) { control("POST", "/faults", fault); }
    // While lifted, exchanges with the fake have no time limit: a test whose fault is not a time-out then
    // only takes longer on a slow machine.
    void lift_time_limits(bool lifted);

    const std::string& ca() const { return ca_; }
    const std::string& untrusted_ca() const { return untrusted_ca_; }

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    int control_port_ = 0;
    std::string ca_;
    std::string untrusted_ca_;
};

// The raw header value named `name` (any case) of a recorded request, or
// nothing when it was not sent.
std::vector<std::string> recorded_header(const framework::Json& request, std::string_view name);

}  // namespace orvix::testing
