#include "remote/curl_support.hpp"

#include <cstdlib>
#include <mutex>

namespace orvix {

bool append_curl_line(CurlHeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

#ifdef QUOLVANE_TEST_HOOKS
bool apply_curl_test_hooks(CURL* curl, CurlHeaderList& connect_to, std::initializer_list<std::string_view> hosts) {
    if (const char* ca = std::getenv("QUOLVANE_TEST_SERVICE_CA")) {
        if (curl_easy_setopt(curl, CURLOPT_CAINFO, ca) != CURLE_OK) return false;
    }
    const char* address = std::getenv("QUOLVANE_TEST_SERVICE_ADDRESS");
    if (address == nullptr) return true;
    const std::string_view target(address);
    if (!target.starts_with("127.0.0.1:") && !target.starts_with("[::1]:")) return false;
    for (const auto host : hosts) {
        if (!append_curl_line(connect_to, std::string(host) + ":443:" + std::string(target))) return false;
    }
    // A proxy of the machine must not stand between the test and its loopback fake.
    return curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
}
#endif

}  // namespace orvix
