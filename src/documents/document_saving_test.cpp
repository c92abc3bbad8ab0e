/*
 * Checks how document names and times are formed, then saves documents through the command table
 * into a temporary user home and inspects the files. DocumentSaving covers answers, limits and the
 * target folder; DocumentWriters adds one uniform save per kind of document, so that planted
 * links, permissions and full disks are tried with the same steps for csv, xml and pdf. One test
 * calls the PDF command directly, to make its memory run out.
 */
#include "documents/document_saving.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/command_runner.hpp"
#include "testing/failing_allocations.hpp"
#include "testing/planted_files.hpp"
#include "testing/user_home.hpp"

namespace orvix {
namespace {

using framework::Json;

// The length from libsodium includes a closing NUL, which is written into the string and then
// removed: 13 bytes need 21 places and give 20 characters.
std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

TEST(DocumentNames, TextNamesLoseTheirExtensionOnceAndForeignCharacters) {
    // "Reporte.xml" saved as csv keeps the letters of its ending, since that is not the extension
    // of its format. In the last case the cut at 80 falls before the " b".
    const struct {
        std::string proposed;
        TextDocumentFormat format;
        std::string cleaned;
    } cases[] = {
        {"Reporte.CSV", TextDocumentFormat::csv, "Reporte"},
        {"Reporte.csv.csv", TextDocumentFormat::csv, "Reportecsv"},
        {"Año 2025.xml", TextDocumentFormat::xml, "Ao 2025"},
        {"  .csv", TextDocumentFormat::csv, "Documento"},
        {"Reporte.xml", TextDocumentFormat::csv, "Reportexml"},
        {"../../etc/passwd", TextDocumentFormat::csv, "etcpasswd"},
        {std::string(90, 'a') + " b", TextDocumentFormat::xml, std::string(80, 'a')},
    };
    for (const auto& [proposed, format, cleaned] : cases) EXPECT_EQ(clean_text_document_name(proposed, format), cleaned);
}

TEST(DocumentNames, PdfNamesKeepDotsAndLoseLowerCasePdfEndings) {
    const std::pair<std::string, std::string> cases[] = {
        {"Factura.pdf", "Factura"},       {"Factura.pdf.pdf", "Factura"}, {"Factura.PDF", "Factura.PDF"},
        {"Factura .pdf", "Factura "},     {".pdf", "Documento"},          {"../x", "..x"},
        {std::string(120, 'f'), std::string(100, 'f')},
    };
    for (const auto& [proposed, cleaned] : cases) EXPECT_EQ(clean_pdf_document_name(proposed), cleaned);
}

TEST(DocumentNames, TimeIsCountedIn100NanosecondSteps) {
    EXPECT_EQ(document_time_nanoseconds({1, 123'456'789}).value(), 1'123'456'700u);
    EXPECT_EQ(document_time_nanoseconds({-1, 0}).error(), kNoDateText);
}

class DocumentSaving : public ::testing::Test {
protected:
    // Goes through the command table with JSON arguments. In `document` below the format stays a
    // string too, so an unknown one reaches the argument reader.
    framework::Reply pdf(const std::string& text, const std::string& name = "Factura.pdf") {
        return testing::run_table_command("save_pdf_document", {{"base64", text}, {"fileName", name}});
    }
    framework::Reply document(const std::string& content, const std::string& format, const std::string& name = "Reporte") {
        return testing::run_table_command("save_text_document",
                                          {{"content", content}, {"fileName", name}, {"format", format}});
    }
    std::filesystem::path folder() const { return home_.downloads() / "Quolvane Zelto"; }

    testing::ScopedUserHome home_;
};

TEST_F(DocumentSaving, APdfIsWrittenAsSentUnderAFreshName) {
    const std::string bytes = "%PDF-1.4\n" + std::string(200, 'x') + "\n%%EOF\n";
    std::string lines;
    const auto text = base64(bytes);
    // Breaks the text every 76 characters, with CRLF and LF in turn: lines starting at 0 and 152
    // end in CRLF, those at 76 and 228 in LF.
    for (std::size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + (at % 152 == 0 ? "\r\n" : "\n");
    const auto first = pdf(lines);
    ASSERT_TRUE(first.ok) << first.error;
    const std::filesystem::path path = first.value.get<std::string>();
    EXPECT_EQ(path.parent_path(), folder());
    EXPECT_TRUE(path.filename().string().starts_with("Quolvane-"));
    EXPECT_TRUE(path.filename().string().ends_with("-Factura.pdf"));
    EXPECT_EQ(testing::read_file(path), bytes);
    // The same bytes without line breaks. The upper-case ending is kept as part of the name and a
    // second one is added.
    const auto second = pdf(text, "Factura.PDF");
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.value, first.value);
    EXPECT_TRUE(second.value.get<std::string>().ends_with("-Factura.PDF.pdf"));
}

TEST_F(DocumentSaving, PdfRefusals) {
    // These 13 bytes leave one over after four groups of three, so the text ends in "==", which
    // the case cut at '=' needs. The case with "bod" has 12 bytes and therefore no fill.
    const auto valid = base64("%PDF-1.7 body");
    const std::pair<std::string, std::string_view> cases[] = {
        {std::string(30'000'001, 'A'), kPdfTooLargeText},
        {valid.substr(0, 4) + " " + valid.substr(4), kPdfBase64Text},
        {base64("%PDF-1.7 bod"), ""},  // no fill needed: valid
        {valid.substr(0, valid.find('=')), kPdfBase64Text},
        {base64("%PDF"), kNotPdfText},
        {base64("%PDF1.7"), kNotPdfText},
        {"", kNotPdfText},
    };
    for (const auto& [text, refusal] : cases) {
        const auto reply = pdf(text);
        if (refusal.empty()) {
            EXPECT_TRUE(reply.ok) << reply.error;
        } else {
            // Shows only the start of the text, as one case is 30,000,001 characters long.
            EXPECT_EQ(reply.error, refusal) << text.substr(0, 40);
        }
    }
}

TEST_F(DocumentSaving, TextDocumentsAndTheirLimits) {
    EXPECT_EQ(document("", "csv").error, kDocumentSizeText);
    EXPECT_EQ(document(std::string(30'000'001, 'x'), "csv").error, kDocumentSizeText);
    const auto largest = document(std::string(30'000'000, 'x'), "csv", "Reporte.csv");
    ASSERT_TRUE(largest.ok) << largest.error;
    EXPECT_TRUE(largest.value.get<std::string>().ends_with("-Reporte.csv"));
    EXPECT_EQ(std::filesystem::file_size(largest.value.get<std::string>()), 30'000'000u);
    EXPECT_TRUE(document(" \r\n\t<a/>", "xml").ok);
    // A UTF-8 byte order mark is not trimmed as white space, so the text does not start with '<'.
    EXPECT_EQ(document("\xEF\xBB\xBF<a/>", "xml").error, kXmlInvalidText);
    EXPECT_EQ(document("texto <a/>", "xml").error, kXmlInvalidText);
    EXPECT_FALSE(document("a", "txt").ok);
}

TEST_F(DocumentSaving, NothingIsWrittenThroughAPlantedLinkOrOverAFile) {
    // The downloads folder must exist before a link can be placed in it.
    std::filesystem::create_directories(home_.downloads());
    const auto elsewhere = home_.home() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder());
    EXPECT_EQ(document("a,b", "csv").error, kDocumentFolderText);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link itself, not the folder it points to, and frees the name for an ordinary
    // file.
    std::filesystem::remove(folder());
    { std::ofstream(folder()) << "a file"; }
    EXPECT_EQ(pdf(base64("%PDF-1")).error, kDocumentFolderText);
}

// Each kind of document, saved as the page sends it.
class DocumentWriters : public DocumentSaving {
public:
    // These three are public because kKinds, outside the class, takes their addresses. The xml and
    // pdf variants put '<' or "%PDF-" in front, so any bytes pass the content check.
    framework::Reply csv(const std::string& bytes) { return document(bytes, "csv"); }
    framework::Reply xml(const std::string& bytes) { return document("<" + bytes, "xml"); }
    framework::Reply pdf_file(const std::string& bytes) { return pdf(base64("%PDF-" + bytes)); }

protected:
    // The iterator throws if the folder is missing, so this is for use once a save has opened it.
    std::vector<std::filesystem::path> entries() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) found.push_back(entry.path());
        return found;
    }
};

// The order matters: the full-disk test pairs its expected texts with these entries by index.
const auto kKinds = std::to_array<std::pair<const char*, framework::Reply (DocumentWriters::*)(const std::string&)>>({
    {"csv", &DocumentWriters::csv},
    {"xml", &DocumentWriters::xml},
    {"pdf", &DocumentWriters::pdf_file},
});

TEST_F(DocumentWriters, ALinkPlantedAtTheFolderIsRefusedAndItsTargetKeptAsItWas) {
    std::filesystem::create_directories(home_.downloads());
    for (const auto& [kind, save] : kKinds) {
        for (const auto& link : testing::kPlantedLinks) {
            SCOPED_TRACE(std::string(kind) + ", " + link.what);
            // Fresh targets for each link, so a change made through one cannot be blamed on
            // another.
            const testing::LinkTargets targets;
            std::filesystem::create_symlink((targets.*link.target)(), folder());
            EXPECT_EQ((this->*save)("a,b").error, kDocumentFolderText);
            EXPECT_TRUE(targets.unchanged());
            // Without this, creating the next link would throw because the name is taken.
            std::filesystem::remove(folder());
        }
    }
}

TEST_F(DocumentWriters, DocumentsAreTheOwnersAloneAndAnExistingFolderIsLeftAsTheUserSetIt) {
    using std::filesystem::perms;
    // With a umask of 0 nothing is masked, so the modes read below are those the saving code asks
    // for, not the effect of the process's settings.
    const testing::ScopedUmask open_umask(0);
    for (const auto& [kind, save] : kKinds) {
        SCOPED_TRACE(kind);
        const auto saved = (this->*save)("a,b");
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(testing::own_mode(saved.value.get<std::string>()), perms::owner_read | perms::owner_write);
        EXPECT_EQ(testing::own_mode(folder()), perms::owner_all);
    }
    const auto shared = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                        perms::others_exec;
    // Opens the folder to group and others, as a user might; the next save must neither refuse it
    // nor tighten it again.
    std::filesystem::permissions(folder(), shared);
    ASSERT_TRUE(csv("a,b").ok);
    EXPECT_EQ(testing::own_mode(folder()), shared);
}

// Files written for the user never show partly written: a disk that fills
// during the write, or a folder that cannot take a new file, leaves nothing.
TEST_F(DocumentWriters, AFullOrReadOnlyDiskAnswersTheFailureAndLeavesNoFile) {
    // Does not fit in the 65,536 bytes of the small disk, while "a,b" does.
    const std::string large(200'000, 'x');
    const std::string_view full[] = {kDocumentIncompleteText, kDocumentIncompleteText, kPdfIncompleteText};
    testing::SmallFileSystem disk(home_.downloads(), 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        SCOPED_TRACE(kKinds[i].first);
        EXPECT_EQ((this->*kKinds[i].second)(large).error, full[i]);
        EXPECT_TRUE(entries().empty());
        ASSERT_TRUE((this->*kKinds[i].second)("a,b").ok);  // the space came back with the failed file
        // Empties the folder again, since the next kind expects to find no entries.
        std::filesystem::remove(entries().front());
    }
    // The folder already exists from the saves above, so what fails now is creating the file, and
    // the three kinds share one text for that.
    disk.make_read_only();
    for (const auto& [kind, save] : kKinds) {
        SCOPED_TRACE(std::string(kind) + ", read-only");
        EXPECT_EQ((this->*save)("a,b").error, kDocumentCreateText);
        EXPECT_TRUE(entries().empty());
    }
}

// A PDF save whose decoding runs out of memory ends with its own text and
// leaves nothing behind.
TEST_F(DocumentWriters, APdfSaveLostWithoutAResultAnswersItsText) {
    auto text = base64("%PDF-" + std::string(3'000'000, 'x'));
    framework::Application app(testing::test_config("com.quolvane.zelto"), nullptr);
    testing::ReplyLog log;
    const auto call = testing::make_call("save_pdf_document", Json::object(), log.responder("save_pdf_document"));
    TaskContext context{app, call};
    // Taken before the move empties `text`. It is also the size of the first buffer that decoding
    // reserves.
    const auto size = text.size();
    // The lambda limits the failing allocations to the save, so the checks after it can allocate
    // again. The text is moved in, as a copy would itself need an allocation of that size.
    const auto saved = [&] {
        const testing::FailingAllocations out_of_memory(size);
        return save_pdf_document(context, std::move(text), "Factura");
    }();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), kPdfLostText);
    // Decoding comes before the folder is opened, so not even the folder is left.
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(DocumentSaving, WithoutAUserDirsEntryTheHomeDownloadsFolderServes) {
    // With the entry gone, the expected path is spelled out from the home folder instead of using
    // folder().
    std::filesystem::remove(home_.home() / ".config" / "user-dirs.dirs");
    const auto saved = document("a,b", "csv");
    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(std::filesystem::path(saved.value.get<std::string>()).parent_path(),
              home_.home() / "Downloads" / "Quolvane Zelto");
}

}  // namespace
}  // namespace orvix
