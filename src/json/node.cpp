// The text reader: a recursive-descent JSON parser that builds the node tree
// with positions. Its syntax messages and the places they point at follow
// the conventions of the reader the messages imitate: an error found at the
// next byte points at that byte (1-based column), an error found after
// consuming something points just after it.

#include "json/node.h"

#include "json/error.h"
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorlane::json {

// Integers above 2^53 may be rounded, since a double holds only 53 bits of precision. Any kind
// other than Integer or Float gives 0.0, so callers must check the kind to tell a real zero from a
// non-number.
double Node::number() const {
    if (kind == Kind::Integer) return negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
    if (kind == Kind::Float) return real;
    return 0.0;
}

// Linear search in member order. When a key is repeated the first member wins, and null means the
// key is absent. The pointer refers into members, so changing that vector can invalidate it.
const Node* Node::find(std::string_view key) const {
    for (const Member& member : members)
        if (member.key == key) return &member.value;
    return nullptr;
}

namespace {

// One-shot parser over a borrowed view: the text must outlive the parser, but the finished tree
// owns its strings. Each parse function returns false on failure and its callers return at once,
// so the first error ends the parse and is the one reported.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Document run() {
        Document document;
        // A failed value has already set error_, and the partial tree stays in document.root.
        // Trailing characters are reported only through document.error; the root itself is not
        // marked as cut, so callers must look at both.
        if (parse_value(document.root)) {
            skip_whitespace();
            if (at_ < text_.size()) fail("trailing characters", peek_pos());
        }
        document.error = error_;
        return document;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
    // Byte offset where the current line begins. Columns are differences from it, so they count
    // bytes, not characters. It must change together with line_.
    std::size_t line_start_ = 0;
    // Number of arrays and objects currently open, compared with max_depth in enter().
    int depth_ = 0;
    // Shared so that every enclosing node cut short by the same error can point at one string
    // instead of holding its own copy.
    std::shared_ptr<const std::string> error_;

    bool at_end() const { return at_ >= text_.size(); }
    // Requires !at_end(); there is no bounds check here.
    char peek() const { return text_[at_]; }

    // Position of a byte offset on the current line. Line feeds occur only
    // in white space (which keeps line_ up to date) and, as an error, raw in
    // a string (which updates it before reporting).
    Pos pos_at(std::size_t offset) const {
        if (offset > line_start_ && text_[offset - 1] == '\n') return Pos{line_ + 1, 0};
        return Pos{line_, static_cast<std::uint32_t>(offset - line_start_)};
    }
    // Consumes one byte outside white space, keeping the line count right
    // when it is a line feed that ends up in an error message.
    char take() {
        char c = text_[at_++];
        if (c == '\n') {
            ++line_;
            line_start_ = at_;
        }
        return c;
    }
    // Position after the last consumed byte. With two spaces before a bracket this gives column 2
    // while peek_pos() gives column 3, the 1-based column of the bracket itself.
    Pos here() const { return pos_at(at_); }
    // Clamped to the text size, so at the end of input it equals here() and does not point past
    // the last byte.
    Pos peek_pos() const { return pos_at(std::min(at_ + 1, text_.size())); }

    void fail(std::string_view message, Pos pos) {
        error_ = std::make_shared<const std::string>(with_position(std::string(message), pos));
    }
    // Marks the node itself as unusable, replacing whatever kind was set before. Always returns
    // false so that callers can report and leave in one statement.
    bool broken(Node& node, std::string_view message, Pos pos) {
        fail(message, pos);
        node.kind = Kind::Broken;
        node.cut = error_;
        return false;
    }
    // For a container that was entered but not finished: it keeps its kind and the children read
    // so far, and takes over the error already stored in error_. Call it only after a failure has
    // been recorded.
    bool cut(Node& node) {
        node.cut = error_;
        return false;
    }

    // Every line feed between tokens must pass through here so that line_ and line_start_ stay
    // right. The new line starts one byte after the feed, hence at_ + 1 before the increment.
    void skip_whitespace() {
        while (!at_end()) {
            char c = peek();
            if (c == '\n') {
                ++line_;
                line_start_ = at_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++at_;
        }
    }

    // Dispatches on the first byte. Scalars consume that byte here, while arrays and objects leave
    // their bracket for enter(), which needs it unread to point an error at it.
    bool parse_value(Node& node) {
        skip_whitespace();
        if (at_end()) {
            node.begin = here();
            return broken(node, "EOF while parsing a value", peek_pos());
        }
        // Taken before the first byte is consumed, so begin lies just before the value; end is
        // taken just after the last byte read, also when a nested parse failed.
        node.begin = here();
        bool ok = false;
        switch (peek()) {
            case 'n':
                ++at_;
                node.kind = Kind::Null;
                ok = parse_ident(node, "ull");
                break;
            case 't':
                ++at_;
                node.kind = Kind::Bool;
                node.boolean = true;
                ok = parse_ident(node, "rue");
                break;
            case 'f':
                ++at_;
                node.kind = Kind::Bool;
                ok = parse_ident(node, "alse");
                break;
            case '-':
                ++at_;
                ok = parse_number(node, true);
                break;
            case '"':
                ++at_;
                node.kind = Kind::String;
                ok = parse_string(node, node.text);
                break;
            case '[':
                ok = parse_array(node);
                break;
            case '{':
                ok = parse_object(node);
                break;
            default:
                if (peek() >= '0' && peek() <= '9') {
                    ok = parse_number(node, false);
                    break;
                }
                return broken(node, "expected value", peek_pos());
        }
        node.end = here();
        return ok;
    }

    // Matches the rest of a literal whose first letter is already consumed. The wrong byte is
    // consumed before the error is reported: "trve" fails at column 3. What follows the literal is
    // not checked, so in "nullx" the caller rejects the x.
    bool parse_ident(Node& node, std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) return broken(node, "EOF while parsing a value", here());
            char c = take();
            if (c != expected) return broken(node, "expected ident", here());
        }
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool parse_number(Node& node, bool negative) {
        // For a negative number the minus sign is already consumed; stepping back one byte
        // includes it in the slice given to from_chars.
        std::size_t start = negative ? at_ - 1 : at_;
        if (at_end()) return broken(node, "EOF while parsing a value", here());
        char first = take();
        std::uint64_t magnitude = 0;
        bool overflow = false;
        if (first == '0') {
            // A leading zero must stand alone: "0", "0.5" and "0e1" go on, "01" is rejected at the
            // second digit.
            if (!at_end() && is_digit(peek())) return broken(node, "invalid number", peek_pos());
        } else if (first >= '1' && first <= '9') {
            magnitude = static_cast<std::uint64_t>(first - '0');
            while (!at_end() && is_digit(peek())) {
                auto digit = static_cast<std::uint64_t>(peek() - '0');
                // Tests before multiplying, so the unsigned value never wraps. With
                // 1844674407370955161 read so far, a next digit 5 still fits and gives the 64-bit
                // maximum, while 6 sets overflow. Later digits are still consumed, and the number
                // is then read as a float.
                if (!overflow && magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
                if (!overflow) magnitude = magnitude * 10 + digit;
                ++at_;
            }
        } else {
            return broken(node, "invalid number", here());
        }
        bool is_float = overflow;
        if (!at_end() && peek() == '.') {
            ++at_;
            is_float = true;
            if (at_end()) return broken(node, "EOF while parsing a value", peek_pos());
            if (!is_digit(peek())) return broken(node, "invalid number", peek_pos());
            while (!at_end() && is_digit(peek())) ++at_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            is_float = true;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
            if (at_end()) return broken(node, "EOF while parsing a value", here());
            char c = take();
            if (!is_digit(c)) return broken(node, "invalid number", here());
            while (!at_end() && is_digit(peek())) ++at_;
        }
        if (!is_float) {
            // "-0" and negatives beyond the signed 64-bit range read as floats.
            std::uint64_t limit = std::uint64_t{1} << 63;
            // A negative magnitude may be as large as 2^63, so -9223372036854775808 stays an
            // integer and -9223372036854775809 becomes a float. "-0" becomes a float because an
            // integer cannot keep the sign of zero.
            if (!negative || (magnitude != 0 && magnitude <= limit)) {
                node.kind = Kind::Integer;
                node.negative = negative;
                node.magnitude = magnitude;
                return true;
            }
        }
        double value = 0;
        std::string_view digits = text_.substr(start, at_ - start);
        // from_chars leaves value unchanged when the result is out of range and does not say in
        // which direction, so underflows() decides from the digits.
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small underflows to zero; too large is an error.
            value = underflows(digits) ? (negative ? -0.0 : 0.0) : std::numeric_limits<double>::infinity();
        }
        // The only way to get here with a non-finite value is the overflow case above, for example
        // "1e400".
        if (!std::isfinite(value)) return broken(node, "number out of range", here());
        node.kind = Kind::Float;
        node.real = value;
        return true;
    }

    // Whether a well-formed number lies below 1 in magnitude (its decimal
    // exponent is negative): used to tell underflow from overflow.
    static bool underflows(std::string_view digits) {
        std::size_t i = digits.front() == '-' ? 1 : 0;
        long long exponent = 0;
        bool leading = true;
        bool seen_point = false;
        for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
            if (digits[i] == '.') {
                seen_point = true;
                continue;
            }
            if (leading && digits[i] == '0') {
                if (seen_point) --exponent;
                continue;
            }
            if (leading) leading = false;
            if (!seen_point) ++exponent;
        }
        if (leading) return true;  // all zeros
        if (i < digits.size()) {
            ++i;
            bool minus = false;
            if (digits[i] == '+' || digits[i] == '-') minus = digits[i++] == '-';
            long long e = 0;
            // The cap keeps an absurdly long exponent from overflowing the sum.
            for (; i < digits.size(); ++i) e = std::min<long long>(e * 10 + (digits[i] - '0'), 1'000'000'000);
            exponent += minus ? -e : e;
        }
        return exponent <= 0;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 on failure (error set).
    long hex_escape(Node& node) {
        // With fewer than four bytes left the rest is skipped, so the error points at the end of
        // the text.
        if (text_.size() - at_ < 4) {
            at_ = text_.size();
            broken(node, "EOF while parsing a string", here());
            return -1;
        }
        long value = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            // All four bytes are consumed even after a bad one, so the error position is after the
            // fourth. The value is then meaningless, and ok makes sure it is dropped.
            int digit = hex_value(take());
            if (digit < 0) ok = false;
            value = value * 16 + digit;
        }
        if (!ok) {
            broken(node, "invalid escape", here());
            return -1;
        }
        return value;
    }

    // Encodes as UTF-8, with one to four bytes by size: U+00E9 becomes C3 A9. The caller must have
    // ruled out or combined surrogates, as they are not checked here.
    static void append_code_point(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // After the opening quote; `node` receives the error when there is one
    // (it may be the string's own node or, for a key, the object's).
    bool parse_string(Node& node, std::string& out) {
        // Malformed UTF-8 is only remembered and reported after the closing quote, so an
        // unterminated string, control character or bad escape in the same string is reported
        // instead.
        bool bad_utf8 = false;
        while (true) {
            std::size_t run = at_;
            while (!at_end()) {
                auto c = static_cast<unsigned char>(peek());
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++at_;
                    continue;
                }
                std::size_t bad = 0;
                std::size_t length = text::sequence(text_, at_, bad);
                if (length == 0) {
                    bad_utf8 = true;
                    at_ += bad;
                } else {
                    at_ += length;
                }
            }
            // Copies a whole run of ordinary bytes at once; the run ends at a quote, backslash,
            // control byte or the end of the text.
            out.append(text_.substr(run, at_ - run));
            if (at_end()) return broken(node, "EOF while parsing a string", here());
            char c = take();
            if (c == '"') break;
            // The run stopped at this byte, so if it is neither quote nor backslash it is below
            // 0x20. take() has already counted a raw line feed, which places the error at column 0
            // of the next line.
            if (c != '\\') {
                return broken(node, "control character (\\u0000-\\u001F) found while parsing a string", here());
            }
            if (at_end()) return broken(node, "EOF while parsing a string", here());
            char escape = take();
            switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    long first = hex_escape(node);
                    if (first < 0) return false;
                    if (first >= 0xDC00 && first <= 0xDFFF)
                        return broken(node, "lone leading surrogate in hex escape", here());
                    if (first < 0xD800 || first > 0xDBFF) {
                        append_code_point(out, static_cast<std::uint32_t>(first));
                        break;
                    }
                    for (char expected : {'\\', 'u'}) {
                        if (at_end()) return broken(node, "EOF while parsing a string", here());
                        if (take() != expected) return broken(node, "unexpected end of hex escape", here());
                    }
                    long second = hex_escape(node);
                    if (second < 0) return false;
                    if (second < 0xDC00 || second > 0xDFFF)
                        return broken(node, "lone leading surrogate in hex escape", here());
                    // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10)
                    // + 0x200 = 0x1F600.
                    auto cp = static_cast<std::uint32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                    append_code_point(out, cp);
                    break;
                }
                default:
                    return broken(node, "invalid escape", here());
            }
        }
        if (bad_utf8) return broken(node, "invalid unicode code point", here());
        return true;
    }

    bool enter(Node& node) {
        // Checked before the bracket is consumed, so the error points at it. If max_depth were 4,
        // three nested containers would pass and the fourth fail. The count is not restored on
        // failure, which is harmless because the parse ends there.
        if (++depth_ >= max_depth) return broken(node, "recursion limit exceeded", peek_pos());
        ++at_;
        return true;
    }

    bool parse_array(Node& node) {
        node.kind = Kind::Array;
        if (!enter(node)) return false;
        bool ok = parse_elements(node);
        --depth_;
        // When a child fails, each enclosing container does this on the way out, so the whole path
        // from the root to the fault carries the error.
        return ok || cut(node);
    }

    bool parse_elements(Node& node) {
        skip_whitespace();
        if (at_end()) return fail_at(node, "EOF while parsing a list", peek_pos());
        if (peek() == ']') {
            ++at_;
            return true;
        }
        while (true) {
            // The element is added before it is parsed, so a broken one stays visible in the
            // array. The reference holds because nothing else is appended to this vector until
            // parse_value returns.
            node.elements.emplace_back();
            if (!parse_value(node.elements.back())) return false;
            skip_whitespace();
            if (at_end()) return fail_at(node, "EOF while parsing a list", peek_pos());
            char c = peek();
            if (c == ']') {
                ++at_;
                return true;
            }
            if (c != ',') return fail_at(node, "expected `,` or `]`", peek_pos());
            ++at_;
            skip_whitespace();
            if (at_end()) return fail_at(node, "EOF while parsing a value", peek_pos());
            // A bracket after a comma is caught here; otherwise parse_value would report it as
            // "expected value".
            if (peek() == ']') return fail_at(node, "trailing comma", peek_pos());
        }
    }

    // Records the error but leaves the node untouched: the container keeps its kind, and
    // parse_array or parse_object sets its cut on return.
    bool fail_at(Node&, std::string_view message, Pos pos) {
        fail(message, pos);
        return false;
    }

    bool parse_object(Node& node) {
        node.kind = Kind::Object;
        if (!enter(node)) return false;
        bool ok = parse_members(node);
        --depth_;
        return ok || cut(node);
    }

    bool parse_members(Node& node) {
        bool first = true;
        while (true) {
            skip_whitespace();
            if (at_end()) return fail_at(node, "EOF while parsing an object", peek_pos());
            char c = peek();
            // A closing brace is accepted here only before the first member. After a value the
            // check at the bottom of the loop handles it, and any other byte falls through to the
            // comma test.
            if (first && c == '}') {
                ++at_;
                return true;
            }
            if (!first) {
                if (c != ',') return fail_at(node, "expected `,` or `}`", peek_pos());
                ++at_;
                skip_whitespace();
                if (at_end()) return fail_at(node, "EOF while parsing a value", peek_pos());
                c = peek();
                if (c == '}') return fail_at(node, "trailing comma", peek_pos());
            }
            if (c != '"') return fail_at(node, "key must be a string", peek_pos());
            ++at_;
            Member member;
            // Takes the Broken mark if the key is bad, so the object stays an Object. The
            // unfinished member is discarded, and parse_object then marks the object as cut.
            Node scratch;
            if (!parse_string(scratch, member.key)) return false;
            // Just after the closing quote, which is where a duplicate-field message points.
            member.key_end = here();
            skip_whitespace();
            if (at_end()) return fail_at(node, "EOF while parsing an object", peek_pos());
            if (peek() != ':') {
                // The key was read completely, so the member is kept, with a broken value that
                // carries the error.
                member.value.begin = here();
                broken(member.value, "expected `:`", peek_pos());
                node.members.push_back(std::move(member));
                return false;
            }
            ++at_;
            // Stored before its value is parsed, so a partly read value remains in the tree.
            // Repeated keys are not rejected here; every occurrence is kept in text order.
            node.members.push_back(std::move(member));
            if (!parse_value(node.members.back().value)) return false;
            first = false;
            skip_whitespace();
            if (!at_end() && peek() == '}') {
                ++at_;
                return true;
            }
        }
    }
};

// Like the text reader, a node too deep to convert is Broken and every node
// around it is marked as cut short, so that no reader accepts it.
Node from_value_at(const auto& value, int depth) {
    using Value = std::remove_cvref_t<decltype(value)>;
    Node node;
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            node.kind = Kind::Bool;
            node.boolean = value.template get<bool>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            node.kind = Kind::Integer;
            node.magnitude = value.template get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_integer: {
            auto v = value.template get<std::int64_t>();
            node.kind = Kind::Integer;
            node.negative = v < 0;
            // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude
            // 2^63 has no positive signed counterpart.
            node.magnitude = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            break;
        }
        case nlohmann::json::value_t::number_float: {
            double v = value.template get<double>();
            // NaN and infinity have no JSON form, so they leave the node in its default state,
            // just as null does.
            if (std::isfinite(v)) {
                node.kind = Kind::Float;
                node.real = v;
            }
            break;
        }
        case nlohmann::json::value_t::string:
            node.kind = Kind::String;
            node.text = value.template get_ref<const typename Value::string_t&>();
            break;
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            // The same limit as in the text reader: the root has depth 0 here, and depth + 1
            // matches the reader's count after entering a container. No position is available, so
            // the message has none.
            if (depth + 1 >= max_depth) {
                node.kind = Kind::Broken;
                node.cut = std::make_shared<const std::string>("recursion limit exceeded");
                break;
            }
            if (value.is_array()) {
                node.kind = Kind::Array;
                node.elements.reserve(value.size());
                for (const auto& element : value) {
                    node.elements.push_back(from_value_at(element, depth + 1));
                    // Passes the mark up one level. Conversion goes on with the remaining
                    // siblings, unlike the text reader, which stops at the first error.
                    if (node.elements.back().cut) node.cut = node.elements.back().cut;
                }
            } else {
                node.kind = Kind::Object;
                node.members.reserve(value.size());
                for (auto it = value.begin(); it != value.end(); ++it) {
                    // Values built in memory have no text position, so key_end is a default Pos.
                    node.members.push_back(Member{it.key(), Pos{}, from_value_at(it.value(), depth + 1)});
                    if (node.members.back().value.cut) node.cut = node.members.back().value.cut;
                }
            }
            break;
        default:
            break;  // null, binary, discarded
    }
    return node;
}

}  // namespace

// Returns the tree even when there is an error, so that a reader can work through the partial
// nodes and report a fault it meets earlier than the syntax error. Use parse() when only complete
// text is acceptable.
Document parse_document(std::string_view text) {
    return Parser(text).run();
}

ReadResult<Node> parse(std::string_view text) {
    Document document = parse_document(text);
    if (document.error) return vorlane::unexpected(ReadError{*document.error});
    // The explicit move is needed because a member of a local variable is not moved implicitly on
    // return; without it the whole tree would be copied.
    return std::move(document.root);
}

// Drops the error message; callers that need the reason must use parse().
std::optional<nlohmann::json> parse_value(std::string_view text) {
    auto node = parse(text);
    if (!node) return std::nullopt;
    return to_value(*node);
}

Node from_value(const nlohmann::json& value) {
    return from_value_at(value, 0);
}

// Members follow the insertion order kept by ordered_json, whereas the plain json overload yields
// them sorted by key.
Node from_value(const nlohmann::ordered_json& value) {
    return from_value_at(value, 0);
}

nlohmann::json to_value(const Node& node) {
    switch (node.kind) {
        case Kind::Bool:
            return node.boolean;
        case Kind::Integer:
            if (!node.negative) return node.magnitude;
            // The unsigned negation wraps and the cast restores the sign: magnitude 5 gives -5,
            // and 2^63 gives the smallest int64 without signed overflow. A negative node must
            // therefore not exceed 2^63.
            return static_cast<std::int64_t>(std::uint64_t{0} - node.magnitude);
        case Kind::Float:
            return node.real;
        case Kind::String:
            return node.text;
        case Kind::Array: {
            // Created explicitly as an array so that an empty one stays [] and does not become
            // null; the object case does the same.
            nlohmann::json array = nlohmann::json::array();
            for (const Node& element : node.elements) array.push_back(to_value(element));
            return array;
        }
        case Kind::Object: {
            nlohmann::json object = nlohmann::json::object();
            // Assignment by key means the last of several equal keys wins.
            for (const Member& member : node.members) object[member.key] = to_value(member.value);
            return object;
        }
        // Null and Broken both end up as null, and cut marks are not looked at, so check for
        // errors before converting a tree from parse_document().
        default:
            return nullptr;
    }
}

}  // namespace vorlane::json
