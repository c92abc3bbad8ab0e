/*
 * Checks a file sent by the page and posts it to the service as a form. Three commands share
 * upload_to_service; their payment and support flags choose the content check and the service
 * path. The data runs through base64 decoding, content check, file name cleaning, media type
 * parsing, URL and header checks, and only then into one HTTPS exchange, so a refusal at any step
 * sends nothing. The argument itself is read earlier, by the ArgValue specialisation at the end,
 * which checks the shape of the fields and not their content.
 */
#include "remote/uploads.hpp"

#include <sodium.h>

#include <array>

#include "lib/ascii.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "remote/https_exchange.hpp"
#include "remote/relay.hpp"
#include "remote/remote_response.hpp"
#include "remote/service_url.hpp"

namespace orvix {
namespace {

using framework::Json;

// The relay's list without "content-type" (the form's own) and
// "idempotency-key".
constexpr std::array<std::string_view, 9> kUploadHeaders = {
    "accept",        "x-tenant-id",   "x-device-id",         "x-request-id",        "authorization",
    "x-device-name", "x-device-platform", "x-branch-documentid", "x-device-user-agent",
};

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xff\xd8\xff";
// Counted from byte 8, so the search ends at byte 64 of the file at the latest.
constexpr std::size_t kAvifBrandWindow = 56;
constexpr std::string_view kPdfSignature = "%PDF-";

// Folding the case first makes "Logo.SVG" match too.
bool is_svg_name(std::string_view name) {
    const auto lower = ascii_lower(name);
    return lower.ends_with(".svg") || lower.ends_with(".svgz");
}

// The file must have "ftyp" at offset 4, after a four-byte size. The brand is then searched at any
// offset in the window instead of parsing the list: a 20-byte file has 12 bytes searched. The size
// test comes first because substr throws when its start lies past the end.
bool has_avif_brand(std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(4, 4) != "ftyp") return false;
    const auto window = bytes.substr(8, std::min(bytes.size() - 8, kAvifBrandWindow));
    return window.find("avif") != std::string_view::npos || window.find("avis") != std::string_view::npos;
}

// token characters of HTTP (RFC 9110).
bool is_token_char(char c) {
    return is_ascii_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The caller's view works as a cursor: the token is cut from its front. An empty result means that
// the next character is no token character, which callers treat as a syntax error. The token
// points into the original buffer and stays valid as the cursor moves.
std::string_view take_token(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_token_char(text[n])) ++n;
    const auto token = text.substr(0, n);
    text.remove_prefix(n);
    return token;
}

void skip_spaces(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A quoted-string's content, unescaped; nothing when it is not closed or
// holds a byte outside visible ASCII, space and tab.
std::optional<std::string> take_quoted(std::string_view& text) {
    std::string value;
    // Starts after the opening quote, which the caller has already seen. The cursor moves only on
    // success.
    std::size_t at = 1;
    while (at < text.size()) {
        char c = text[at];
        if (c == '"') {
            text.remove_prefix(at + 1);
            return value;
        }
        // The character after a backslash is taken literally, so an escaped quote does not close
        // the string. A backslash at the very end leaves it unclosed.
        if (c == '\\') {
            if (++at == text.size()) return std::nullopt;
            c = text[at];
        }
        // char may be signed; without the cast, bytes from 0x80 up would be negative and fall into
        // the control character branch.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 ? c != '\t' : byte >= 0x7F) return std::nullopt;
        value += c;
        ++at;
    }
    return std::nullopt;
}

// The reverse of take_quoted. utf-8 stays bare, while a value with a space, or an empty one, gets
// quotes, because neither can be written as a token.
std::string quoted_if_needed(const std::string& value) {
    if (!value.empty() && std::ranges::all_of(value, is_token_char)) return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::expected<std::string, std::string> decode_upload_base64(std::string_view text) {
    // Padded base64 turns four characters into at most three bytes, so this is the upper bound:
    // "QUI=" reserves three and uses two.
    std::string bytes(text.size() / 4 * 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium stops at the first character it cannot use and can still report
    // success, so end must also have reached the end of the text. The null ignore list means that
    // line breaks and spaces are not skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(std::string(kUploadUnreadableText));
    }
    bytes.resize(length);
    return bytes;
}

bool content_accepted(std::string_view bytes, const ProductImageUploadRequest& request, bool payment, bool support) {
    // Support files are judged by size alone: neither the declared type nor the name matters at
    // this step.
    if (support) return !bytes.empty() && bytes.size() <= kMaxUploadBytes;
    const bool matches = payment ? sniff_payment_content(bytes, request.mime_type)
                                 : sniff_upload_content(bytes, request.mime_type);
    // The name counts separately from the bytes: a real PNG called "x.svg" is refused.
    return matches && !is_svg_name(request.file_name);
}

std::string upload_failure_text(ExchangeFailure failure) {
    // A time-out shares the not-sent text here, unlike in the relay, which has its own text for
    // it. The return after the switch covers a value outside the enumeration.
    switch (failure) {
        case ExchangeFailure::setup: return std::string(kRelaySetupText);
        case ExchangeFailure::timed_out:
        case ExchangeFailure::not_sent: return std::string(kUploadNotSentText);
        case ExchangeFailure::too_large: return std::string(kReplyTooLargeText);
        case ExchangeFailure::interrupted: return std::string(kUploadReplyInterruptedText);
        case ExchangeFailure::not_utf8: return std::string(kReplyNotUtf8Text);
    }
    return std::string(kUploadNotSentText);
}

std::expected<ProductImageUploadRequest, std::string> parse_upload_request(const Json& value) {
    using framework::ArgValue;
    if (!value.is_object()) return std::unexpected(std::string("expected an object"));
    ProductImageUploadRequest request;
    // Presence is settled for all four fields first, so the lookups below never meet a missing key
    // and a missing field is reported before a wrong type.
    for (const char* field : {"headers", "fileName", "mimeType", "dataBase64"}) {
        if (!value.contains(field)) return std::unexpected("missing field `" + std::string(field) + "`");
    }
    const auto& headers = value["headers"];
    if (!headers.is_object()) return std::unexpected(std::string("field `headers`: expected an object of strings"));
    for (const auto& [name, header_value] : headers.items()) {
        if (!header_value.is_string()) {
            return std::unexpected(std::string("field `headers`: expected an object of strings"));
        }
        request.headers.emplace_back(name, header_value.get<std::string>());
    }
    // Pairs each field name with the member it fills, so one loop reads the three strings and puts
    // the field name in front of the error.
    for (auto [field, slot] : {std::pair{"fileName", &request.file_name}, std::pair{"mimeType", &request.mime_type},
                               std::pair{"dataBase64", &request.data_base64}}) {
        auto text = ArgValue<std::string>::read(value[field]);
        if (!text) return std::unexpected("field `" + std::string(field) + "`: " + text.error());
        *slot = std::move(*text);
    }
    return request;
}

}  // namespace

// The declared type picks the signature and is compared exactly: "IMAGE/PNG" or a type with
// parameters matches nothing. Bytes that do not fit the declared type are refused, even if they
// are another accepted image format.
bool sniff_upload_content(std::string_view b, std::string_view t) {
    if (b.empty() || b.size() > kMaxUploadBytes) return false;
    if (t == "image/png") return b.starts_with(kPngSignature);
    if (t == "image/jpeg") return b.starts_with(kJpegSignature);
    if (t == "image/gif") return b.starts_with("GIF87a") || b.starts_with("GIF89a");
    // The four bytes between "RIFF" and "WEBP" hold a size and are not compared, hence the minimum
    // of 12.
    if (t == "image/webp") return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
    if (t == "image/avif") return has_avif_brand(b);
    return false;
}

bool sniff_payment_content(std::string_view b, std::string_view t) {
    // An empty file needs no test of its own, since it cannot start with the signature. Anything
    // else declared as PDF falls through and is refused below.
    if (t == "application/pdf" && b.size() <= kMaxUploadBytes && b.starts_with(kPdfSignature)) return true;
    return sniff_upload_content(b, t);
}

std::optional<std::string> clean_upload_file_name(std::string_view name) {
    std::string cleaned;
    std::size_t kept = 0;
    // The limit counts kept code points, not bytes, and dropped ones are free. A longer name is
    // cut, not refused, and what follows the cut is not even decoded.
    while (!name.empty() && kept < kMaxUploadFileNameLength) {
        const auto point = decode_utf8(name);
        if (!point) return std::nullopt;
        const char32_t c = point->value;
        // Drops control characters, quotes and both slashes: a/b"c.png becomes abc.png.
        const bool dropped = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'/' || c == U'\\';
        if (!dropped) {
            cleaned.append(name.substr(0, point->length));
            ++kept;
        }
        name.remove_prefix(point->length);
    }
    // Trimming serves just this test; a name with other characters keeps its outer spaces.
    if (trim_unicode_space(cleaned).empty()) return std::nullopt;
    return cleaned;
}

// Rewrites a media type in one fixed form: Text/Plain ;Charset="utf-8" becomes text/plain;
// charset=utf-8. Type, subtype and parameter names are lowered, while values keep their case.
// Product and payment uploads arrive with a type that already matched a fixed name, so parameters
// matter for support files.
std::optional<std::string> parse_media_type(std::string_view text) {
    if (!is_valid_utf8(text) || has_control_character(text)) return std::nullopt;
    const auto type = take_token(text);
    if (type.empty() || text.empty() || text.front() != '/') return std::nullopt;
    text.remove_prefix(1);
    const auto subtype = take_token(text);
    if (subtype.empty()) return std::nullopt;
    std::string written = ascii_lower(type) + "/" + ascii_lower(subtype);
    // Each round reads one parameter. Success is possible only at the top, with nothing left, so a
    // trailing semicolon fails for want of a name.
    while (true) {
        skip_spaces(text);
        if (text.empty()) return written;
        if (text.front() != ';') return std::nullopt;
        text.remove_prefix(1);
        skip_spaces(text);
        const auto name = take_token(text);
        if (name.empty() || text.empty() || text.front() != '=') return std::nullopt;
        text.remove_prefix(1);
        std::string value;
        if (!text.empty() && text.front() == '"') {
            auto quoted = take_quoted(text);
            if (!quoted) return std::nullopt;
            value = std::move(*quoted);
        } else {
            value = std::string(take_token(text));
            // An unquoted value must not be empty, though a quoted one may be.
            if (value.empty()) return std::nullopt;
        }
        written += "; " + ascii_lower(name) + "=" + quoted_if_needed(value);
    }
}

CommandResult upload_to_service(TaskContext& context, ProductImageUploadRequest request, bool payment, bool support) {
    // Measured before decoding, so an oversized file costs nothing.
    if (request.data_base64.size() > kMaxUploadBase64Length) return std::unexpected(std::string(kUploadTooLargeText));
    auto bytes = decode_upload_base64(request.data_base64);
    if (!bytes) return std::unexpected(bytes.error());
    // clear alone keeps the capacity; shrink_to_fit asks for the encoded copy to be released
    // before the exchange, when the decoded bytes are already held.
    request.data_base64.clear();
    request.data_base64.shrink_to_fit();
    if (!content_accepted(*bytes, request, payment, support)) {
        return std::unexpected(std::string(kUploadContentRefusedText));
    }
    auto file_name = clean_upload_file_name(request.file_name);
    if (!file_name) return std::unexpected(std::string(kUploadNameRefusedText));
    auto content_type = parse_media_type(request.mime_type);
    if (!content_type) return std::unexpected(std::string(kUploadTypeRefusedText));
    auto url = validate_service_url(support ? kSupportUploadPath : kProductUploadPath);
    if (!url) return std::unexpected(url.error());
    if (!headers_allowed(request.headers, kUploadHeaders)) return std::unexpected(std::string(kUploadHeaderRefusedText));

    // The parts are moved, so the file is not copied again. request is spent from here on, which
    // is why the checks that read it come first.
    const HttpsRequest exchange{.url = std::move(*url),
                                .method = "POST",
                                .headers = std::move(request.headers),
                                .body = std::nullopt,
                                .time_limit = kUploadTimeLimit,
                                .form = FormFile{std::string(kUploadField), std::move(*file_name),
                                                 std::move(*content_type), std::move(*bytes)}};
    // The lambda borrows the local exchange, which stays alive because the reply is awaited here.
    auto reply = context.blocking([&exchange] { return https_exchange(exchange); });
    // Only a failed exchange is an error; an HTTP status such as 500 still goes back as a normal
    // value.
    if (!reply) return std::unexpected(upload_failure_text(reply.error()));
    return remote_response(*reply);
}

CommandResult quolvane_upload_product_image(TaskContext& context, ProductImageUploadRequest request) {
    return upload_to_service(context, std::move(request), false, false);
}

CommandResult quolvane_upload_payment_attachment(TaskContext& context, ProductImageUploadRequest request) {
    // Adds PDF to the accepted image types. The two flags are neighbouring bools, so swapping them
    // would compile and pick the support rules.
    return upload_to_service(context, std::move(request), true, false);
}

CommandResult quolvane_upload_support_attachment(TaskContext& context, ProductImageUploadRequest request) {
    // Uses the support path and skips the signature check.
    return upload_to_service(context, std::move(request), false, true);
}

}  // namespace orvix

std::expected<orvix::ProductImageUploadRequest, std::string>
framework::ArgValue<orvix::ProductImageUploadRequest>::read(const framework::Json& value) {
    return orvix::parse_upload_request(value);
}
