/*
 * Checks uploads at three depths: the content, name and media type functions called directly, the
 * commands run against a fake service, and one command passed as a line to the host.
 * upload_request builds the argument from raw bytes, the fixture runs it, and the assertions read
 * back what the fake service recorded. A refusal is checked both by its text and by the absence of
 * recorded requests. Error texts are compared with the shared constants, while the 180-character
 * name limit is written out as a number.
 */
#include "remote/uploads.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "lib/command_gate.hpp"
#include "lib/operation_gate.hpp"
#include "remote/https_exchange.hpp"
#include "remote/relay.hpp"
#include "testing/command_runner.hpp"
#include "testing/fake_service.hpp"

namespace orvix {
namespace {

using framework::Json;

// The lengths are given because a literal taken as a C string would end at its first NUL; here
// that would lose IHDR and what follows. The 0xFF and NUL bytes also show any step that treats the
// file as text.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR\xff\x00\x01", 11) + "rest";
const std::string kPdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

std::string base64(std::string_view bytes) {
    // The length libsodium reports includes the terminator: 4 bytes encode to 8 characters, so 9
    // are reserved and the last is dropped below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// The defaults describe a valid PNG request, so a test names only the part it bends. The type and
// name are not derived from the bytes and may contradict them on purpose.
Json upload_request(std::string_view bytes, std::string file_name = "foto.png", std::string mime_type = "image/png",
                    Json headers = Json::object()) {
    return Json{{"headers", std::move(headers)}, {"fileName", std::move(file_name)},
                {"mimeType", std::move(mime_type)}, {"dataBase64", base64(bytes)}};
}

TEST(UploadContent, SniffsEachDeclaredType) {
    std::string avif(100, 'x');
    avif.replace(4, 4, "ftyp");
    // Copied before the brand is written, so each string holds "avif" in one place only: at 60 to
    // 63 in the first, at 61 to 64 in this one.
    std::string avif_late = avif;
    avif.replace(60, 4, "avif");       // ends on the window's last byte (63)
    avif_late.replace(61, 4, "avif");  // one byte past it
    const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
    struct Case {
        std::string bytes;
        std::string type;
        bool image;
        bool payment;
    };
    // Each row gives the answer of both functions, which differ only for the real PDF. "GIF89" is
    // one byte short of a signature, and "IMAGE/PNG" fails because the declared type is compared
    // exactly, even though the bytes match.
    const std::vector<Case> cases = {
        {kPng, "image/png", true, true},
        {kPng, "image/jpeg", false, false},
        {kPng, "IMAGE/PNG", false, false},
        {"\xff\xd8\xff\xe0", "image/jpeg", true, true},
        {"GIF89", "image/gif", false, false},
        {"GIF89a;", "image/gif", true, true},
        {"GIF87a", "image/gif", true, true},
        {webp, "image/webp", true, true},
        {std::string(webp).replace(8, 4, "WAVE"), "image/webp", false, false},
        {avif, "image/avif", true, true},
        {avif_late, "image/avif", false, false},
        {kPdf, "application/pdf", false, true},
        {"PDF-1.4", "application/pdf", false, false},
        {"", "image/png", false, false},
        {kPng, "image/svg+xml", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_upload_content(c.bytes, c.type), c.image) << c.type << " " << c.bytes.size();
        EXPECT_EQ(sniff_payment_content(c.bytes, c.type), c.payment) << c.type << " " << c.bytes.size();
    }
    // Padding to exactly 8,388,608 bytes passes and one byte more fails, so the limit itself is
    // allowed. The signature stays at the front, leaving size as the only reason for the second
    // refusal.
    EXPECT_TRUE(sniff_upload_content(kPng + std::string(kMaxUploadBytes - kPng.size(), '\0'), "image/png"));
    EXPECT_FALSE(sniff_upload_content(kPng + std::string(kMaxUploadBytes - kPng.size() + 1, '\0'), "image/png"));
}

TEST(UploadContent, CleansFileNames) {
    // Outer spaces survive, but a name made only of blanks is refused, including the no-break and
    // ideographic spaces. The last row shows that the cut counts characters and not bytes: 179
    // letters plus one ñ are 180 characters in 181 bytes.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"foto.png", "foto.png"},
        {"mi \"foto\"/de\\caja.png", "mi fotodecaja.png"},
        {"\x01/\x1f//\\\x7f", std::nullopt},
        {"   ", std::nullopt},
        {"\u00a0\u3000", std::nullopt},
        {"caf\u00e9\u0085.png", "caf\u00e9.png"},
        {" con espacio ", " con espacio "},
        {std::string(300, 'a'), std::string(180, 'a')},
        {std::string(179, 'a') + "\u00f1\u00f1", std::string(179, 'a') + "\u00f1"},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_upload_file_name(name), cleaned) << name;
}

TEST(UploadContent, MediaTypesParseStrictlyAndAreWrittenBack) {
    // Writing back lowers the case of the type and of parameter names, and drops quotes from a
    // value that does not need them; "a b\"c" keeps its own because of the space and the quote.
    // Text with a line break has to be refused, since it would otherwise start a new header line.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"image/png", "image/png"},
        {"Text/Plain;Charset=\"utf-8\"", "text/plain; charset=utf-8"},
        {"text/plain; name=\"a b\\\"c\"", "text/plain; name=\"a b\\\"c\""},
        {"application/octet-stream", "application/octet-stream"},
        {"image", std::nullopt},
        {"image/", std::nullopt},
        {"/png", std::nullopt},
        {"image/png;", std::nullopt},
        {"image/png; a", std::nullopt},
        {"image/png; a=\"open", std::nullopt},
        {"image/png\r\nX-Evil: 1", std::nullopt},
        {"image/png x", std::nullopt},
        {"imagen/pñg", std::nullopt},
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(parse_media_type(text), written) << text;
}

class UploadCommandTest : public ::testing::Test {
protected:
    // Runs after every test, refusals and failed exchanges included, so a command that kept its
    // place in the operation gate on some path fails here.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    // Uses the identifier that the host test at the end finds allowed to upload, so the refusals
    // seen here come from the request itself.
    framework::Reply upload(std::string_view command, const Json& request) {
        return testing::run_table_command(command, Json{{"request", request}}, "com.quolvane.zelto");
    }

    Json received() { return service.control("GET", "/uploads"); }
    std::size_t sent() { return service.requests().size(); }

    // GoogleTest builds a new fixture for each test, so the recorded requests and counts start
    // from nothing every time.
    testing::FakeService service;
};

TEST_F(UploadCommandTest, AProductImageReachesTheServiceByteForByte) {
    std::string png = kPng;
    // 7919 is odd, so the products run through all 256 byte values before repeating (0, 239, 222
    // and so on). Any byte changed on the way, such as a NUL or a line break, shows in the
    // comparison below.
    for (int i = 0; i < 70'000; ++i) png += static_cast<char>(i * 7919 % 256);
    const Json headers{{"Authorization", "Bearer token-1"}, {"x-tenant-id", "t-1"}, {"Accept", "application/json"}};
    // The slash and the quote are removed before the cut, leaving 300 letters and ".png"; the
    // first 180 characters are all letters, so the extension is lost too.
    const auto reply = upload("quolvane_upload_product_image",
                              upload_request(png, std::string(300, 'p') + "/\".png", "image/png", headers));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["status"], 200);
    // The body comes back as text inside the reply, not as nested JSON, so it is parsed a second
    // time.
    const auto body = Json::parse(reply.value["body"].get<std::string>());
    EXPECT_EQ(body["data"][0]["size"], png.size());

    const auto files = received();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["path"], kProductUploadPath);
    EXPECT_EQ(files[0]["field"], "files");
    EXPECT_EQ(files[0]["fileName"], std::string(180, 'p'));
    EXPECT_EQ(files[0]["mimeType"], "image/png");
    EXPECT_EQ(files[0]["bytesBase64"], base64(png));

    const auto request = service.requests().at(0);
    EXPECT_EQ(request["method"], "POST");
    // Comparing with a list of one value also proves that the header was not sent twice.
    EXPECT_EQ(testing::recorded_header(request, "authorization"), std::vector<std::string>{"Bearer token-1"});
    const auto content_type = testing::recorded_header(request, "content-type");
    ASSERT_EQ(content_type.size(), 1u);
    EXPECT_TRUE(content_type[0].starts_with("multipart/form-data; boundary=")) << content_type[0];
    // Under HTTP, a client that sends Expect: 100-continue may hold the body back until an interim
    // answer arrives; the upload has to go without it.
    EXPECT_TRUE(testing::recorded_header(request, "expect").empty());
}

TEST_F(UploadCommandTest, RefusalsBeforeAnythingIsSent) {
    const std::string oversized(kMaxUploadBase64Length + 1, '*');  // not Base64 either: never decoded
    struct Case {
        std::string command;
        Json request;
        std::string_view error;
    };
    // Sets the encoded text directly, since upload_request would always produce well-formed
    // Base64.
    auto with_data = [](std::string data) {
        auto request = upload_request("");
        request["dataBase64"] = std::move(data);
        return request;
    };
    // Rows that break one rule keep the rest valid, so the text names the check that refused. The
    // PNG rows named .SVG and .svgz show that the name alone is enough for a refusal, whatever the
    // bytes are. An empty file is refused for support as well, although that command takes any
    // type.
    const std::vector<Case> cases = {
        {"quolvane_upload_product_image", with_data(oversized), kUploadTooLargeText},
        {"quolvane_upload_support_attachment", with_data(oversized), kUploadTooLargeText},
        {"quolvane_upload_product_image", with_data(base64(kPng).substr(1)), kUploadUnreadableText},
        {"quolvane_upload_product_image", with_data(" " + base64(kPng)), kUploadUnreadableText},
        {"quolvane_upload_product_image", with_data("iVBORw0KGgo"), kUploadUnreadableText},  // no padding
        {"quolvane_upload_product_image", upload_request(""), kUploadContentRefusedText},
        {"quolvane_upload_support_attachment", upload_request("", "a.txt", "text/plain"), kUploadContentRefusedText},
        {"quolvane_upload_product_image", upload_request(kPng, "foto.jpg", "image/jpeg"), kUploadContentRefusedText},
        {"quolvane_upload_product_image", upload_request(kPng, "foto.png", "IMAGE/PNG"), kUploadContentRefusedText},
        {"quolvane_upload_product_image", upload_request(kPng, "logo.SVG"), kUploadContentRefusedText},
        {"quolvane_upload_payment_attachment", upload_request(kPng, "logo.svgz"), kUploadContentRefusedText},
        {"quolvane_upload_product_image", upload_request("<svg/>", "logo.svg", "image/svg+xml"),
         kUploadContentRefusedText},
        {"quolvane_upload_product_image", upload_request(kPdf, "pago.pdf", "application/pdf"),
         kUploadContentRefusedText},
        {"quolvane_upload_payment_attachment", upload_request("PDF", "pago.pdf", "application/pdf"),
         kUploadContentRefusedText},
        {"quolvane_upload_product_image", upload_request(kPng, "\x01//\\"), kUploadNameRefusedText},
        {"quolvane_upload_support_attachment", upload_request("hola", "nota.txt", "texto plano"),
         kUploadTypeRefusedText},
        {"quolvane_upload_product_image", upload_request(kPng, "foto.png", "image/png", {{"Idempotency-Key", "k"}}),
         kUploadHeaderRefusedText},
        {"quolvane_upload_product_image", upload_request(kPng, "foto.png", "image/png", {{"Content-Type", "x/y"}}),
         kUploadHeaderRefusedText},
        {"quolvane_upload_support_attachment",
         upload_request("hola", "a.txt", "text/plain", {{"authorization", "a\r\nX-Evil: 1"}}), kUploadHeaderRefusedText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upload(c.command, c.request).error, c.error) << c.command << " " << c.request.dump().substr(0, 120);
    }
    // One check after the loop covers all the rows, because the service keeps its record for the
    // whole test.
    EXPECT_EQ(sent(), 0u);
}

TEST_F(UploadCommandTest, PaymentAndSupportAttachments) {
    auto pdf = upload("quolvane_upload_payment_attachment", upload_request(kPdf, "pago.pdf", "application/pdf"));
    ASSERT_TRUE(pdf.ok) << pdf.error;
    // The same SVG content and name that the product command refuses is accepted for support, and
    // goes to a different path.
    auto svg = upload("quolvane_upload_support_attachment",
                      upload_request("<svg/>", "logo.svg", "Text/Plain;Charset=\"utf-8\""));
    ASSERT_TRUE(svg.ok) << svg.error;

    const auto files = received();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["path"], kProductUploadPath);
    EXPECT_EQ(files[0]["bytesBase64"], base64(kPdf));
    EXPECT_EQ(files[1]["path"], kSupportUploadPath);
    EXPECT_EQ(files[1]["fileName"], "logo.svg");
    EXPECT_EQ(files[1]["mimeType"], "text/plain");  // busboy drops the parameters it reads
    const auto type = testing::recorded_header(service.requests().at(1), "content-type");
    EXPECT_TRUE(type.at(0).starts_with("multipart/form-data"));
}

TEST_F(UploadCommandTest, ServiceRepliesPassAsTheyCame) {
    // An HTTP error status is still a successful command: the page gets the status and body and
    // decides for itself.
    service.fault({{"path", kProductUploadPath}, {"mode", "reply"}, {"status", 413}, {"body", R"({"error":"grande"})"}});
    const auto refused = upload("quolvane_upload_product_image", upload_request(kPng));
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value, (Json{{"status", 413}, {"body", R"({"error":"grande"})"}}));

    // With the call above, this makes the two requests counted on this path at the end; a retry
    // after the drop would make them three.
    service.fault({{"path", kProductUploadPath}, {"mode", "drop"}});
    EXPECT_EQ(upload("quolvane_upload_product_image", upload_request(kPng)).error, kUploadNotSentText);
    service.fault({{"path", kSupportUploadPath}, {"mode", "size"}, {"bytes", kMaxReplyBytes + 1}, {"announce", true}});
    EXPECT_EQ(upload("quolvane_upload_support_attachment", upload_request("x", "a", "text/plain")).error,
              kReplyTooLargeText);
    // The file has been delivered by now, yet the command still fails, because a reply body that
    // is not UTF-8 is not handed to the page.
    service.fault({{"path", kSupportUploadPath}, {"mode", "reply"}, {"bodyBase64", "/w=="}});
    EXPECT_EQ(upload("quolvane_upload_support_attachment", upload_request("x", "a", "text/plain")).error,
              kReplyNotUtf8Text);
    // Each was sent once, never again.
    EXPECT_EQ(service.control("GET", "/counts")["paths"][std::string(kProductUploadPath)], 2);
}

TEST_F(UploadCommandTest, TheLargestFileIsAcceptedWhole) {
    const std::string png = kPng + std::string(kMaxUploadBytes - kPng.size(), '\x5a');
    auto request = upload_request(png);
    // Ties the two limits together: 8,388,608 bytes fill 2,796,203 groups of four characters, the
    // last one padded, which gives 11,184,812. Were the constants to drift apart, the largest file
    // would be refused for its length.
    ASSERT_EQ(request["dataBase64"].get_ref<const std::string&>().size(), kMaxUploadBase64Length);
    const auto reply = upload("quolvane_upload_product_image", request);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(Json::parse(reply.value["body"].get<std::string>())["data"][0]["size"], kMaxUploadBytes);
}

// JSON escapes line breaks inside strings, so the newline added here is the only one and each
// request stays on one line.
std::string line(int id, const std::string& command, const Json& args) {
    return Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
}

TEST_F(UploadCommandTest, ThroughTheHostOnlyTheRegisterUploads) {
    testing::ScopedDataHome home;
    const auto request = Json{{"request", upload_request(kPng)}};
    const auto terminal = testing::run_host({"--identifier", "com.quolvane.orvix"},
                                            line(1, "quolvane_upload_product_image", request), home.path());
    ASSERT_EQ(terminal.lines.size(), 1u) << terminal.error_output;
    EXPECT_EQ(terminal.lines[0]["error"], kCommandNotAvailableText);
    // Has to come before the second run, which sends a request of its own. Both runs carry the
    // same arguments, so the identifier is what decides.
    EXPECT_EQ(sent(), 0u);

    const auto run = testing::run_host({"--identifier", "com.quolvane.zelto"},
                                       line(2, "quolvane_upload_product_image", request), home.path());
    ASSERT_EQ(run.lines.size(), 1u) << run.error_output;
    EXPECT_EQ(run.lines[0]["value"]["status"], 200) << run.lines[0].dump();
    EXPECT_EQ(received().at(0)["bytesBase64"], base64(kPng));
}

}  // namespace
}  // namespace orvix
