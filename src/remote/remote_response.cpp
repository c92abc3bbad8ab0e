/*
 * Turns an HTTPS reply into a command's JSON value, status first, then body.
 */
#include "remote/remote_response.hpp"

namespace orvix {

framework::Json remote_response(const HttpsReply& reply) {
    framework::Json response = framework::Json::object();
    response["status"] = reply.status;
    response["body"] = reply.body;
    return response;
}

}  // namespace orvix
