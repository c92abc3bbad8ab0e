#pragma once

// What every libcurl client of the program shares: owned handles, header
// lists and, in test builds, the way to the loopback fake service.

#include <curl/curl.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A part of a parsed URL, or nothing when it is absent.
std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part);

// Appends one line; false when libcurl could not.
bool append_curl_line(CurlHeaderList& list, const std::string& line);

// The status of a status line ("HTTP/1.1 200 OK"); nothing for any other
// header line. Interim (1xx) answers may come before the final one.
std::optional<std::uint16_t> status_line_code(std::string_view line);

// The length a Content-Length line announces (one past 64 bits reads as the
// largest); nothing for any other line or a value that is not a number.
std::optional<std::uint64_t> announced_content_length(std::string_view line);

// One HTTPS exchange with `url`: the peer and its name verified, redirects
// left to the caller, no signals raised. False when libcurl refused a setting.
bool set_verified_https(CURL* curl, const std::string& url);

// libcurl's global set-up, done once per process.
void init_curl_once();

#ifdef QUOLVANE_TEST_HOOKS
// Test builds only: trusts the test CA and maps `hosts` to the fake
// service's loopback port, as the environment of the test names them, and
// lifts the transfer's time limit when the test asks for that.
// `connect_to` must outlive the transfer.
bool apply_curl_test_hooks(CURL* curl, CurlHeaderList& connect_to, std::initializer_list<std::string_view> hosts);
#endif

}  // namespace orvix
