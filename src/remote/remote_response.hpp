#pragma once

#include "framework/core/json.hpp"
#include "remote/https_exchange.hpp"

namespace orvix {

// The answer of every native command that reaches the service:
// {"status": the HTTP status, "body": the reply text}, whatever the status.
framework::Json remote_response(const HttpsReply& reply);

}  // namespace orvix
