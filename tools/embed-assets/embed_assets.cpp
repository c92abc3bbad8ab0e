// Build-time generator of the page's asset table: compresses every file of
// the given folders with brotli and writes a C++ source that holds them.
//
//   embed-assets OUTPUT.cpp FOLDER[=PREFIX]...
//
// Keys are absolute paths ("/index.html"), optionally under PREFIX; the table
// is sorted by key so the program can look a path up by binary search.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The slowest, densest setting costs time only here, at build time.
constexpr int kQuality = BROTLI_MAX_QUALITY;
constexpr int kWindowBits = BROTLI_MAX_WINDOW_BITS;
// Counts source bytes, not characters: each byte becomes four characters such as \x1f, so a full
// line holds 160 characters between its quotes.
constexpr std::size_t kBytesPerLine = 40;

const std::map<std::string, std::string>& content_types() {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".map", "application/json"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},     {".woff", "font/woff"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},         {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    };
    return types;
}

// The lookup ignores case: "Logo.PNG" gives ".png" and so image/png. A file with no extension, or
// one the table lacks, falls back to application/octet-stream.
std::string content_type_of(const fs::path& file) {
    auto extension = file.extension().string();
    // Taking the character as unsigned matters, because std::tolower is undefined for the negative
    // values a plain char can hold outside ASCII.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto it = content_types().find(extension);
    return it == content_types().end() ? "application/octet-stream" : it->second;
}

// One file on its way to the table. The plain bytes are kept after compression only because their
// count is written next to the compressed bytes.
struct Entry {
    std::string key;
    std::string content_type;
    std::string plain;
    std::string compressed;
};

bool read_file(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return static_cast<bool>(in) || in.eof();
}

// One-shot compression into a buffer sized for the worst case. The size variable works both ways:
// it goes in as the room available and comes back as the bytes written, which is why the string is
// resized twice.
bool compress(const std::string& plain, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    // Brotli returns 0 when it can't express a bound for the input size, so a buffer a little
    // larger than the input is tried instead. If that is too small, the encoder reports failure.
    if (size == 0) size = plain.size() + 1024;
    out.resize(size);
    const bool ok = BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, plain.size(),
                                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE;
    out.resize(size);
    return ok;
}

// Quotes and backslashes gain a backslash so they can't end the literal or start an escape: a"b
// becomes "a\"b".
std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes adjacent string literals, which the compiler joins into one array. A hex escape takes in
// every hex digit that follows it, so all bytes are escaped, even printable ones: a bare "a" after
// \x0f would be read as part of that escape. Empty input writes nothing.
void write_bytes(std::ostream& out, const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
        out << "    \"";
        for (std::size_t j = i; j < std::min(bytes.size(), i + kBytesPerLine); ++j) {
            const auto byte = static_cast<unsigned char>(bytes[j]);
            out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
        }
        out << "\"\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: embed-assets OUTPUT.cpp FOLDER[=PREFIX]...\n";
        return 2;
    }
    const fs::path output = argv[1];

    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        std::string prefix;
        // The first equals sign splits the argument: "dist=/app" reads folder dist and gives keys
        // such as "/app/index.html". The prefix is used as typed, so it needs its own leading
        // slash; without a prefix the key is "/index.html".
        if (const auto equals = argument.find('='); equals != std::string::npos) {
            prefix = argument.substr(equals + 1);
            argument.resize(equals);
        }
        const fs::path folder = argument;
        if (!fs::is_directory(folder)) {
            std::cerr << "embed-assets: not a folder: " << folder << '\n';
            return 1;
        }
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            if (!item.is_regular_file()) continue;
            Entry entry;
            // The generic form uses forward slashes on every platform, so keys match URL paths on
            // Windows too.
            entry.key = prefix + "/" + item.path().lexically_relative(folder).generic_string();
            entry.content_type = content_type_of(item.path());
            if (!read_file(item.path(), entry.plain) || !compress(entry.plain, entry.compressed)) {
                std::cerr << "embed-assets: cannot read or compress " << item.path() << '\n';
                return 1;
            }
            entries.push_back(std::move(entry));
        }
    }
    // Directory iteration has no set order, so sorting also keeps the output stable between runs.
    // The duplicate check below depends on it, since it compares neighbours only; two folders that
    // both hold index.html under the same prefix end the run here.
    std::ranges::sort(entries, {}, &Entry::key);
    if (std::ranges::adjacent_find(entries, {}, &Entry::key) != entries.end()) {
        std::cerr << "embed-assets: two files share one path\n";
        return 1;
    }

    // The source is built under a temporary name and renamed at the end, so a failed run leaves an
    // earlier output as it was. The inner block closes the stream, flushing it before the rename.
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "// Generated by tools/embed-assets: the page's files, brotli-compressed.\n"
               "#include <span>\n\n#include \"framework/core/asset_table.hpp\"\n\nnamespace {\n\n";
        // The index names each array here and is used again for the table rows, so the entries
        // must keep their order between the two loops.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "// " << entries[i].key << '\n' << "constexpr char kBytes" << i << "[] =\n";
            write_bytes(out, entries[i].compressed);
            // Without this an empty array would be declared with no initializer, as write_bytes
            // gives no literal for it.
            if (entries[i].compressed.empty()) out << "    \"\"\n";
            out << "    ;\n\n";
        }
        out << "constexpr framework::EmbeddedAsset kAssets[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The length comes from the compressed string and not from the array, which is one
            // byte longer because of the literal's closing zero.
            out << "    {" << cpp_string(entries[i].key) << ", " << cpp_string(entries[i].content_type) << ", "
                << entries[i].plain.size() << "u, {kBytes" << i << ", " << entries[i].compressed.size() << "u}},\n";
        }
        // C++ has no zero-length arrays, so an empty table gets one blank row. The span below is
        // still given a count of 0, which keeps that row out of sight.
        if (entries.empty()) out << "    {\"\", \"\", 0u, {}},\n";
        out << "};\n\n}  // namespace\n\n"
            << "std::span<const framework::EmbeddedAsset> framework::embedded_page_assets() {\n"
            << "    return std::span(kAssets, " << entries.size() << "u);\n}\n";
        if (!out) {
            std::cerr << "embed-assets: cannot write " << temporary << '\n';
            return 1;
        }
    }
    fs::rename(temporary, output);
    return 0;
}
