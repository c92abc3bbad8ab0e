#include "framework/core/fast_json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>

namespace framework {
namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

// Objects up to this many members look for a repeated key by comparing every
// key; larger ones keep a hash index, so many keys stay linear.
constexpr std::size_t kMembersSearchedInPlace = 16;

// An exponent beyond any text's digit count; larger ones are clamped to it.
constexpr std::int64_t kExponentClamp = std::int64_t{1} << 50;

// Sets the high bit of each zero byte of word. Borrows can mark bytes above
// the first zero byte too, so only the lowest mark is trusted.
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

constexpr bool is_plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes from p up to the first one a string cannot copy as is: a quote,
// a backslash, a control character or the start of a multi-byte character.
const char* skip_plain(const char* p, const char* end) {
    while (static_cast<std::size_t>(end - p) >= kWordBytes) {
        std::uint64_t word;
        std::memcpy(&word, p, kWordBytes);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        // Bytes at or above 0x80 carry their own high bit; below that,
        // subtracting 0x20 sets it only for control characters.
        const std::uint64_t stops = zero_bytes(word ^ (kEveryByte * '"')) | zero_bytes(word ^ (kEveryByte * '\\')) |
                                    ((word - kEveryByte * 0x20) & ~word & kHighBits) | (word & kHighBits);
        if (stops != 0) return p + std::countr_zero(stops) / 8;
        p += kWordBytes;
    }
    while (p != end && is_plain(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The length of the well-formed UTF-8 sequence at p, or 0. Overlong forms,
// surrogates and code points past U+10FFFF are ill-formed.
std::size_t utf8_sequence_length(const char* p, const char* end) {
    const auto byte = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length) return 0;
    if (byte(1) < second_low || byte(1) > second_high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

char* encode_utf8(std::uint32_t code_point, char* out) {
    const auto put = [&out](std::uint32_t byte) { *out++ = static_cast<char>(byte); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
    return out;
}

// from_chars refuses a value that rounds to zero or to infinity, where strtod
// gives the signed zero or the infinity. Which one it is follows from whether
// the number (grammar already checked) is below one.
bool below_one(const char* p, const char* end) {
    if (*p == '-') ++p;
    std::int64_t leading_digit_power = 0;  // the power of ten of the first non-zero digit
    if (*p == '0') {
        ++p;
        if (p != end && *p == '.') {
            ++p;
            leading_digit_power = -1;
            while (p != end && *p == '0') {
                --leading_digit_power;
                ++p;
            }
            if (p == end || !is_digit(*p)) return true;  // all zeros
        } else {
            return true;
        }
    } else {
        while (p != end && is_digit(*p)) {
            ++leading_digit_power;
            ++p;
        }
        --leading_digit_power;
    }
    while (p != end && *p != 'e' && *p != 'E') ++p;
    if (p == end) return leading_digit_power < 0;
    ++p;
    const bool negative_exponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::int64_t exponent = 0;
    for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), kExponentClamp);
    return leading_digit_power + (negative_exponent ? -exponent : exponent) < 0;
}

// The digits of a number without fraction or exponent, if they fit the
// integer kind Json::parse gives them: unsigned, or signed with a minus.
bool store_integer(const char* digits, const char* end, bool negative, Json& out) {
    std::uint64_t magnitude = 0;
    for (const char* p = digits; p != end; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) {
        out = magnitude;
        return true;
    }
    constexpr auto kLargestNegativeMagnitude = std::uint64_t{1} << 63;
    if (magnitude > kLargestNegativeMagnitude) return false;
    // Wraps modulo 2^64, so the magnitude 2^63 becomes the lowest int64_t.
    out = static_cast<std::int64_t>(std::uint64_t{0} - magnitude);
    return true;
}

bool store_float(const char* start, const char* end, Json& out) {
    double value = 0;
    const auto [stop, error] = std::from_chars(start, end, value);
    if (error == std::errc::result_out_of_range) {
        if (!below_one(start, end)) return false;  // infinity: Json::parse refuses it
        value = *start == '-' ? -0.0 : 0.0;
    } else if (error != std::errc() || stop != end) {
        return false;
    }
    out = value;
    return true;
}

// The members of an object being parsed, found by key: a repeated key keeps
// its first place and takes the later value, as Json::parse does.
class MemberSlots {
public:
    // The member vector itself: the map's own operator[] takes a key.
    using Members = Json::object_t::Container;

    explicit MemberSlots(Members& members) : members_(members), index_(0, KeyHash{&members}, KeyEqual{&members}) {}

    Json& slot_for(std::string&& key) {
        members_.emplace_back(std::move(key), nullptr);
        const std::size_t added = members_.size() - 1;
        std::size_t found = added;
        if (members_.size() <= kMembersSearchedInPlace) {
            for (std::size_t i = 0; i < added && found == added; ++i) {
                if (members_[i].first == members_[added].first) found = i;
            }
        } else {
            if (index_.empty()) {
                for (std::size_t i = 0; i < added; ++i) index_.insert(i);
            }
            found = *index_.insert(added).first;
        }
        if (found != added) members_.pop_back();
        return members_[found].second;
    }

private:
    struct KeyHash {
        const Members* members;
        std::size_t operator()(std::size_t i) const { return std::hash<std::string>{}((*members)[i].first); }
    };
    struct KeyEqual {
        const Members* members;
        bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
    };

    Members& members_;
    std::unordered_set<std::size_t, KeyHash, KeyEqual> index_;
};

class Parser {
public:
    Parser(std::string_view text, std::size_t max_depth, std::size_t max_values)
        : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth), max_values_(max_values) {}

    bool read_document(Json& out) {
        skip_byte_order_mark();
        skip_whitespace();
        if (!read_value(out, 0)) return false;
        skip_whitespace();
        // Json::parse takes a NUL byte for the end of the text.
        return p_ == end_ || *p_ == '\0' || refuse();
    }

    JsonRefusal refusal() const { return refusal_; }

private:
    bool refuse(JsonRefusal why = JsonRefusal::not_json) {
        refusal_ = why;
        return false;
    }

    bool at(char c) const { return p_ != end_ && *p_ == c; }

    void skip_byte_order_mark() {
        if (!at('\xEF')) return;
        // A leading 0xEF that does not start the mark stays and is refused.
        if (end_ - p_ >= 3 && p_[1] == '\xBB' && p_[2] == '\xBF') p_ += 3;
    }

    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // depth counts the arrays and objects around the value.
    bool read_value(Json& out, std::size_t depth) {
        if (p_ == end_) return refuse();
        if (values_ == max_values_) return refuse(JsonRefusal::too_many_values);
        ++values_;
        switch (*p_) {
            case '{':
                return depth < max_depth_ ? read_object(out, depth + 1) : refuse(JsonRefusal::too_deep);
            case '[':
                return depth < max_depth_ ? read_array(out, depth + 1) : refuse(JsonRefusal::too_deep);
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                return read_literal("true", true, out);
            case 'f':
                return read_literal("false", false, out);
            case 'n':
                return read_literal("null", nullptr, out);
            default:
                return read_number(out);
        }
    }

    template <typename Value>
    bool read_literal(std::string_view literal, Value value, Json& out) {
        if (static_cast<std::size_t>(end_ - p_) < literal.size() || std::string_view(p_, literal.size()) != literal) {
            return refuse();
        }
        p_ += literal.size();
        out = value;
        return true;
    }

    bool read_array(Json& out, std::size_t depth) {
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        ++p_;
        skip_whitespace();
        if (at(']')) {
            ++p_;
            return true;
        }
        while (true) {
            items.emplace_back();
            if (!read_value(items.back(), depth)) return false;
            skip_whitespace();
            if (at(',')) {
                ++p_;
                skip_whitespace();
            } else if (at(']')) {
                ++p_;
                return true;
            } else {
                return refuse();
            }
        }
    }

    bool read_object(Json& out, std::size_t depth) {
        out = Json::object();
        MemberSlots members(out.get_ref<Json::object_t&>());
        ++p_;
        skip_whitespace();
        if (at('}')) {
            ++p_;
            return true;
        }
        while (true) {
            if (!at('"')) return refuse();
            std::string key;
            if (!read_string(key)) return false;
            skip_whitespace();
            if (!at(':')) return refuse();
            ++p_;
            skip_whitespace();
            if (!read_value(members.slot_for(std::move(key)), depth)) return false;
            skip_whitespace();
            if (at(',')) {
                ++p_;
                skip_whitespace();
            } else if (at('}')) {
                ++p_;
                return true;
            } else {
                return refuse();
            }
        }
    }

    // From the opening quote.
    bool read_string(std::string& out) {
        const char* start = ++p_;
        if (!skip_unescaped()) return false;
        if (*p_ != '"') return read_escaped_string(out, start);
        out.assign(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }

    // Moves past bytes that need no decoding, UTF-8 checked, to the next
    // quote or backslash.
    bool skip_unescaped() {
        while (true) {
            p_ = skip_plain(p_, end_);
            if (p_ == end_) return refuse();
            const auto byte = static_cast<unsigned char>(*p_);
            if (byte == '"' || byte == '\\') return true;
            if (byte < 0x20) return refuse();
            const std::size_t length = utf8_sequence_length(p_, end_);
            if (length == 0) return refuse();
            p_ += length;
        }
    }

    // From the first backslash of the string that starts at start. Runs
    // between escapes are copied whole into the scratch buffer, which the
    // rest of the text bounds since decoding never lengthens.
    bool read_escaped_string(std::string& out, const char* start) {
        char* const decoded = scratch(static_cast<std::size_t>(end_ - start));
        char* write = decoded;
        const char* run = start;
        while (true) {
            std::memcpy(write, run, static_cast<std::size_t>(p_ - run));
            write += p_ - run;
            if (*p_ == '"') break;
            if (!read_escape(write)) return false;
            run = p_;
            if (!skip_unescaped()) return false;
        }
        out.assign(decoded, static_cast<std::size_t>(write - decoded));
        ++p_;
        return true;
    }

    char* scratch(std::size_t size) {
        if (scratch_size_ < size) {
            scratch_ = std::make_unique_for_overwrite<char[]>(size);
            scratch_size_ = size;
        }
        return scratch_.get();
    }

    // From the backslash.
    bool read_escape(char*& write) {
        if (end_ - p_ < 2) return refuse();
        const char kind = p_[1];
        p_ += 2;
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                *write++ = kind;
                return true;
            case 'b':
                *write++ = '\b';
                return true;
            case 'f':
                *write++ = '\f';
                return true;
            case 'n':
                *write++ = '\n';
                return true;
            case 'r':
                *write++ = '\r';
                return true;
            case 't':
                *write++ = '\t';
                return true;
            case 'u':
                return read_unicode_escape(write);
            default:
                return refuse();
        }
    }

    // After "\u". A high surrogate must be followed by an escaped low one; a
    // low surrogate on its own is refused.
    bool read_unicode_escape(char*& write) {
        const int first = read_hex4();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return refuse();
        auto code_point = static_cast<std::uint32_t>(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return refuse();
            p_ += 2;
            const int second = read_hex4();
            if (second < 0xDC00 || second > 0xDFFF) return refuse();
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        }
        write = encode_utf8(code_point, write);
        return true;
    }

    // The four hexadecimal digits at p, or -1.
    int read_hex4() {
        if (end_ - p_ < 4) return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            int digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return -1;
            }
            value = value * 16 + digit;
        }
        return value;
    }

    // No leading '+' or zeros, digits on both sides of a point, an exponent
    // with digits. Integers that fit are integers; the rest are doubles.
    bool read_number(Json& out) {
        const char* start = p_;
        const bool negative = at('-');
        if (negative) ++p_;
        const char* digits = p_;
        if (!skip_digits()) return refuse();
        // A leading zero stands alone: "01" is refused.
        if (*digits == '0' && p_ - digits > 1) return refuse();
        bool integral = true;
        if (at('.')) {
            ++p_;
            if (!skip_digits()) return refuse();
            integral = false;
        }
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (!skip_digits()) return refuse();
            integral = false;
        }
        if (integral && store_integer(digits, p_, negative, out)) return true;
        return store_float(start, p_, out) || refuse();
    }

    // Whether at least one digit was skipped.
    bool skip_digits() {
        const char* first = p_;
        while (p_ != end_ && is_digit(*p_)) ++p_;
        return p_ != first;
    }

    const char* p_;
    const char* end_;
    const std::size_t max_depth_;
    const std::size_t max_values_;
    std::size_t values_ = 0;
    JsonRefusal refusal_ = JsonRefusal::not_json;
    std::unique_ptr<char[]> scratch_;
    std::size_t scratch_size_ = 0;
};

}  // namespace

std::expected<Json, JsonRefusal> parse_json(std::string_view text, std::size_t max_depth, std::size_t max_values) {
    Parser parser(text, max_depth, max_values);
    Json value;
    if (!parser.read_document(value)) return std::unexpected(parser.refusal());
    return value;
}

}  // namespace framework
